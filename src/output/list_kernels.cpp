// The line kernels' table, the fastest first.
#include "output/list_kernels.h"

namespace output {

namespace {

constexpr ListKernel Lists[] = {
#if SIEVE_X86
    {"avx512-vbmi", HasVectorInstructions, PutLinesWithVectors},
    {"avx2-one-store", HasAvx2Instructions, PutLinesOneStoreEach},
    {"popcnt-bmi", HasBitInstructions, PutLinesEightPerWord},
#endif
    {"loop", kernels::RunsAnywhere, PutLinesLoop},
};

} // namespace

constinit kernels::Family<LinesPass> PutLines("lines", Lists);

} // namespace output
