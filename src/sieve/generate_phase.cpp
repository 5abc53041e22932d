/*
 * Runs the sieve pass over the bitmap up to the maximum, in the room the Initial phase took, then
 * gives that room back.
 */
#include "max_input.h"
#include "sieve/sieve.h"
#include "sieve/sieve_pass.h"

namespace sieve {

void GeneratePhase() {
  SievePass(PrimeBits.Words(), maxinput::MaxNumber, ChosenSegmentSizes(),
            GenerateRoom);
  GenerateRoom.Release();
}

} // namespace sieve
