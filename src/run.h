// The run driver: the whole run from the maximum to the exit status.
#pragma once

namespace run {

// Runs the program once and gives its exit status: 0 after a complete run,
// 1 after the fatal path.
int Run();

} // namespace run
