// Answers 0; the only function that the needs_library program calls.
int absent_library_answer() { return 0; }
