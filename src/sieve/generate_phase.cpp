#include "max_input.h"
#include "sieve/sieve.h"

namespace sieve {

namespace {

// 1 is not prime; the pre-sieved block cleared the five small primes too.
void FixUpSmallNumbers() {
  ClearBit(1);
  for (const std::uint32_t p : {3u, 5u, 7u, 11u, 13u})
    SetBit(p);
}

// Eratosthenes over the odd numbers from 17, each prime clearing its odd
// multiples from its square. 64-bit square and multiple: nothing wraps.
void SievePass() {
  const std::uint64_t max = maxinput::MaxNumber;
  for (std::uint32_t i = 17; i <= max; i += 2) {
    if (!TestBit(i))
      continue;
    const std::uint64_t square = std::uint64_t{i} * i;
    if (square > max)
      return;
    const std::uint64_t step = 2 * std::uint64_t{i};
    for (std::uint64_t j = square; j <= max; j += step)
      ClearBit(static_cast<std::uint32_t>(j));
  }
}

} // namespace

void GeneratePhase() {
  FixUpSmallNumbers();
  SievePass();
}

} // namespace sieve
