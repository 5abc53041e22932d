// The Generate phase at given segment sizes, for the sweep that the sizes'
// rule is set by: the program itself takes its sizes from the processor and
// has no switch for them. For one bound, the Initial phase runs once; then,
// round after round, each pair of sizes in turn sieves a fresh copy of its
// bitmap. Prints one line per pair, the fastest round's time of the sieve
// pass, as the program times its Generate phase, and the least
// processor time that the process spent on them, which the other work of a
// shared machine leaves out:
//   segment_sweep BOUND ROUNDS SMALL:LARGE[:LIMIT]...   (sizes in KiB)
//   BOUND SMALL LARGE MICROSECONDS PROCESSOR_MICROSECONDS
// LIMIT, where given, puts the limit of the primes sieved in the small
// segments in place of the one that goes with SMALL; the lines come in the
// order of the pairs given.
// `segment_sweep chosen` prints the sizes chosen for this processor, as
// SMALL:LARGE in KiB.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "max_input.h"
#include "platform/platform.h"
#include "sieve/sieve.h"
#include "sieve/sieve_pass.h"

namespace {

struct Point {
  std::size_t smallKiB;
  std::size_t largeKiB;
  std::uint32_t smallPrimeLimit = 0; // 0: the one that goes with smallKiB
  std::int64_t counts = -1;          // the fastest, in counter counts
  std::clock_t ticks = -1;           // the least processor time, in clock ticks
};

void TimeGenerate(std::uint32_t bound, Point &point) {
  sieve::SegmentSizes sizes =
      sieve::SizesOf(point.smallKiB << 10, point.largeKiB << 10);
  if (point.smallPrimeLimit != 0)
    sizes.smallPrimeLimit = point.smallPrimeLimit;
  std::uint32_t *const words = sieve::PrimeBits.Words();
  const sieve::WorkingRoom room(sieve::PassRoomBytes(bound, sizes));
  const std::clock_t ticks = std::clock();
  const std::int64_t start = platform::CounterReading();
  sieve::SievePass(words, bound, sizes, room);
  const std::int64_t counts = platform::CounterReading() - start;
  const std::clock_t spent = std::clock() - ticks;
  if (point.counts < 0 || counts < point.counts)
    point.counts = counts;
  if (point.ticks < 0 || spent < point.ticks)
    point.ticks = spent;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "chosen") == 0) {
    const sieve::SegmentSizes &sizes = sieve::ChosenSegmentSizes();
    std::printf("%zu:%zu\n", sizes.smallBytes >> 10, sizes.largeBytes >> 10);
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: segment_sweep BOUND ROUNDS SMALL:LARGE[:LIMIT]...\n");
    return 2;
  }
  const auto bound =
      static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  const int rounds = std::atoi(argv[2]);
  std::vector<Point> points;
  for (int i = 3; i < argc; ++i) {
    Point point;
    if (std::sscanf(argv[i], "%zu:%zu:%u", &point.smallKiB, &point.largeKiB,
                    &point.smallPrimeLimit) < 2) {
      std::fprintf(stderr, "segment_sweep: not SMALL:LARGE[:LIMIT]: %s\n",
                   argv[i]);
      return 2;
    }
    points.push_back(point);
  }
  maxinput::MaxNumber = bound;
  sieve::InitialPhase();
  const std::vector<std::uint32_t> initial(sieve::PrimeBits.Words(),
                                           sieve::PrimeBits.Words() +
                                               sieve::PrimeBits.Length());
  const std::int64_t perSecond = platform::CounterFrequency();
  for (int round = 0; round < rounds; ++round)
    for (Point &point : points) {
      std::memcpy(sieve::PrimeBits.Words(), initial.data(),
                  initial.size() * sizeof(std::uint32_t));
      TimeGenerate(bound, point);
    }
  for (const Point &point : points)
    std::printf("%u %zu %zu %lld %lld\n", bound, point.smallKiB, point.largeKiB,
                static_cast<long long>(point.counts * 1000000 / perSecond),
                static_cast<long long>(point.ticks * 1000000 / CLOCKS_PER_SEC));
  sieve::ReleaseArrays();
  return 0;
}
