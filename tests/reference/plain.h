// The three phases rendered plainly, bit by bit and line by line: the
// reference for the fast phases, and the phases of the benchmark's plain
// build.
#pragma once

namespace plain {

void InitialPhase();
void GeneratePhase();
void OutputPhase();

} // namespace plain
