#pragma once
// Short-lived detached threads of the program (a take's timers, the pipeline,
// sound playback, row writers). They are never joined; the count of those
// still running lets tests wait until the program is quiet.

#include <chrono>
#include <functional>

namespace vokari::threads {

// Starts a detached thread; a failure to start one ends the program.
void spawn(std::function<void()> body);

// Waits until no spawned thread runs; false when the time ran out.
bool wait_idle(std::chrono::milliseconds timeout);

}  // namespace vokari::threads
