#pragma once
// Ending the process.

namespace vokari {

// The exit code of a sanitizer build whose leak check found a leak: the one
// LeakSanitizer itself ends with.
inline constexpr int kLeakExitCode = 23;

// Flushes the C streams and ends the process at once, without destructors:
// detached threads still use the program's state. A sanitizer build first runs
// the leak check that std::_Exit skips, and ends with kLeakExitCode when it
// reports a leak and the code was 0.
[[noreturn]] void end_process(int code);

}  // namespace vokari
