// Micro-benchmarks of the kernels of the fast phases: the masks, the spreading
// of the wheel sieve's bytes into the bitmap, one large segment of the sieve
// pass, the clearing of the wheel primes beside the floor that the
// processor's byte stores set for it, and the list kernels' counting and
// lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "max_input.h"
#include "output/line_format.h"
#include "output/list_kernels.h"
#include "sieve/sieve.h"
#include "sieve/sieve_pass.h"
#include "sieve/small_prime_masks.h"
#include "sieve/spread.h"
#include "sieve/wheel_sieve.h"

namespace {

constexpr std::uint32_t Bound = 4294967295u;

// A bitmap pre-sieved for the top bound, kept to restore before each pass.
const std::vector<std::uint32_t> &InitialWords(std::uint32_t max) {
  static std::vector<std::uint32_t> words;
  static std::uint32_t madeFor = 0;
  if (madeFor != max) {
    maxinput::MaxNumber = max;
    sieve::InitialPhase();
    words.assign(sieve::PrimeBits.Words(),
                 sieve::PrimeBits.Words() + sieve::PrimeBits.Length());
    madeFor = max;
  }
  return words;
}

// The kernel of the family's table at the benchmark's argument; nullptr,
// with the benchmark skipped, where the processor lacks its instructions.
template <class Function>
const kernels::Kernel<Function> *
KernelFor(benchmark::State &state,
          std::span<const kernels::Kernel<Function>> table) {
  const kernels::Kernel<Function> &kernel =
      table[static_cast<std::size_t>(state.range(0))];
  if (!kernel.runsHere()) {
    state.SkipWithError("not supported here");
    return nullptr;
  }
  state.SetLabel(kernel.name);
  return &kernel;
}

void SmallPrimeMasks(benchmark::State &state) {
  const std::size_t bytes = sieve::DefaultSegmentSizes.smallBytes;
  std::vector<std::uint8_t> segment(bytes);
  const std::size_t first = 1 << 20; // some way into the sieve
  for (auto _ : state) {
    sieve::FillFreeOfSevenToThirteen(segment.data(), first, bytes);
    sieve::AndSmallPrimeMasks(segment.data(), first, bytes);
    benchmark::DoNotOptimize(segment.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(SmallPrimeMasks);

void SpreadIntoBitmap(benchmark::State &state) {
  constexpr std::size_t Groups = 256;
  std::vector<std::uint8_t> bytes(Groups * sieve::GroupBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint32_t> words(Groups * sieve::GroupWords);
  const sieve::SpreadKernel *kernel =
      KernelFor(state, sieve::StoreIntoBitmap.Table());
  if (kernel == nullptr)
    return;
  const auto forced = sieve::StoreIntoBitmap.Force(*kernel);
  for (auto _ : state) {
    sieve::StoreIntoBitmap(bytes.data(), words.data(), words.size());
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(SpreadIntoBitmap)
    ->DenseRange(0,
                 static_cast<int>(sieve::StoreIntoBitmap.Table().size()) - 1);

// The whole pass for a bound whose bitmap is one large segment.
void SievePassOneLargeSegment(benchmark::State &state) {
  const std::uint32_t max =
      sieve::NumbersPerByte * sieve::DefaultSegmentSizes.largeBytes - 1;
  const std::vector<std::uint32_t> &initial = InitialWords(max);
  const sieve::WorkingRoom room(
      sieve::PassRoomBytes(max, sieve::DefaultSegmentSizes));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(sieve::PrimeBits.Words(), initial.data(), initial.size() * 4);
    state.ResumeTiming();
    sieve::SievePass(sieve::PrimeBits.Words(), max, sieve::DefaultSegmentSizes,
                     room);
  }
  state.SetItemsProcessed(state.iterations() * max);
}
BENCHMARK(SievePassOneLargeSegment)->Unit(benchmark::kMillisecond);

// The wheel primes of the top bound, the small ones (argument 0) over a small
// segment or the rest (1) over a large one.
struct WheelPrimeClass {
  std::vector<sieve::WheelPrime> primes;
  std::size_t bytes;

  explicit WheelPrimeClass(bool large) {
    static sieve::WheelPrime all[sieve::MaxWheelPrimes];
    const auto composite =
        std::make_unique<bool[]>(sieve::FlagsUpTo(sieve::SievingRoot(Bound)));
    std::size_t smallCount = 0;
    const std::size_t count = sieve::PrepareWheelPrimes(
        Bound, sieve::DefaultSegmentSizes.smallPrimeLimit, all, smallCount,
        composite.get());
    primes.assign(all + (large ? smallCount : 0),
                  all + (large ? count : smallCount));
    bytes = large ? sieve::DefaultSegmentSizes.largeBytes
                  : sieve::DefaultSegmentSizes.smallBytes;
  }
};

// Their clearing one segment after another, as in the middle of the pass.
// Items are the multiples cleared: 48 of every 210 cofactors, 8 a turn of 30
// less those that 7 divides.
void ClearWheelPrimes(benchmark::State &state) {
  WheelPrimeClass wheel(state.range(0) != 0);
  // The last turns reach past the segment by less than the largest prime.
  std::vector<std::uint8_t> segment(wheel.bytes + 65536, 0xFF);
  double multiples = 0;
  for (sieve::WheelPrime &prime : wheel.primes) {
    prime.next = 0; // each at the first multiple of a turn
    prime.step = 0;
    multiples += 48.0 / 7 * static_cast<double>(wheel.bytes) /
                 (30.0 * prime.quotient + 15);
  }
  for (auto _ : state) {
    for (sieve::WheelPrime &prime : wheel.primes)
      sieve::ClearMultiples(segment.data(),
                            static_cast<std::uint32_t>(wheel.bytes), prime);
    benchmark::DoNotOptimize(segment.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(
      static_cast<double>(state.iterations()) * multiples));
}
BENCHMARK(ClearWheelPrimes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the processor's byte stores allow for the same clearing: each prime's
// whole turns from the segment's start, eight ANDs with constant masks a
// turn, and nothing kept between segments. Items are the ANDs.
void ByteAndFloor(benchmark::State &state) {
  const WheelPrimeClass wheel(state.range(0) != 0);
  std::vector<std::uint8_t> segment(wheel.bytes, 0xFF);
  const auto length = static_cast<std::ptrdiff_t>(wheel.bytes);
  std::int64_t ands = 0;
  for (auto _ : state) {
    for (const sieve::WheelPrime &prime : wheel.primes) {
      const std::ptrdiff_t q = prime.quotient;
      const std::ptrdiff_t p = 30 * q + 1;
      std::ptrdiff_t offset[8];
      for (unsigned k = 0; k < 8; ++k)
        offset[k] = q * (sieve::WheelResidues[k] - 1);
      std::uint8_t *const s = segment.data();
      std::ptrdiff_t turn = 0;
      for (; turn + offset[7] < length; turn += p) {
        std::uint8_t *const t = s + turn;
        t[0] &= 0xFE;
        t[offset[1]] &= 0xFD;
        t[offset[2]] &= 0xFB;
        t[offset[3]] &= 0xF7;
        t[offset[4]] &= 0xEF;
        t[offset[5]] &= 0xDF;
        t[offset[6]] &= 0xBF;
        t[offset[7]] &= 0x7F;
      }
      ands += 8 * (turn / p);
    }
    benchmark::DoNotOptimize(segment.data());
  }
  state.SetItemsProcessed(ands);
}
BENCHMARK(ByteAndFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The sieved bitmap for the top bound, made once.
void SieveToTheTop() {
  static bool sieved = false;
  if (sieved)
    return;
  maxinput::MaxNumber = Bound;
  sieve::InitialPhase();
  sieve::GeneratePhase();
  sieved = true;
}

output::Bitmap Sieved() {
  return {sieve::PrimeBits.Words(), sieve::PrimeBits.Length()};
}

// The numbers the line benchmarks list: the top 2^28, ten-digit lines, in
// more words than the caches hold, as the Output phase reads them.
constexpr std::uint32_t ListedFrom = Bound - (1u << 28);

// Each kernel's count of the set bits, as the Output phase counts them for
// the file's size.
void CountSetBits(benchmark::State &state) {
  const output::CountKernel *kernel =
      KernelFor(state, output::CountBits.Table());
  if (kernel == nullptr)
    return;
  SieveToTheTop();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        output::CountSetBits(*kernel, Sieved(), ListedFrom, Bound));
  state.SetItemsProcessed(state.iterations() * (Bound - ListedFrom));
}
BENCHMARK(CountSetBits)
    ->DenseRange(0, static_cast<int>(output::CountBits.Table().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// Each kernel's lines of the sieved bitmap, a run of 256 64-bit words at a time
// into one staging area, as the Output phase puts them.
void PutLines(benchmark::State &state) {
  const output::ListKernel *kernel = KernelFor(state, output::PutLines.Table());
  if (kernel == nullptr)
    return;
  SieveToTheTop();
  constexpr std::size_t Words64PerRun = 256;
  std::vector<char> staging(64 * Words64PerRun * 12 + output::PutLinesSlack);
  std::size_t lines = 0;
  for (auto _ : state) {
    output::LineHead head = output::HeadOf(ListedFrom);
    std::size_t bytes = 0;
    output::ForEachRun(
        Sieved(), ListedFrom >> 1, (std::uint64_t{Bound} + 1) >> 1,
        Words64PerRun,
        [&](const std::uint32_t *words, std::size_t words64,
            std::uint32_t first) {
          bytes += static_cast<std::size_t>(
              kernel->function(words, words64, first, staging.data(), head) -
              staging.data());
        });
    benchmark::DoNotOptimize(bytes);
    lines = bytes / 12;
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(PutLines)
    ->DenseRange(0, static_cast<int>(output::PutLines.Table().size()) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
