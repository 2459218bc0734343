// A program for the updater's tests that cannot start: the library it needs
// is built where the loader never looks.

int absent_library_answer();

int main() { return absent_library_answer(); }
