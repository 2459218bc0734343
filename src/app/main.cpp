#include "app/run.h"

int main() { vokari::run::run(); }
