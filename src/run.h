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

// Starts the OS layer with the process's arguments and runs the program
// once; gives its exit status: 0 after a complete run, 1 after the fatal
// path, which takes every failure, memory running out at start-up included.
// The benchmark's plain build passes its own phases.
int Run(int argc, char **argv, const Phases &phases = ProgramPhases);

} // namespace run
