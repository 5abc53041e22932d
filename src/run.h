// The run driver: the whole run from the maximum to the exit status.
#pragma once

namespace run {

// The three timed phases of a run.
struct Phases {
  void (*initial)();
  void (*generate)();
  void (*output)();
};
extern const Phases ProgramPhases;

// Runs the program once and gives its exit status: 0 after a complete run,
// 1 after the fatal path. The benchmark's plain build passes its own phases.
int Run(const Phases &phases = ProgramPhases);

} // namespace run
