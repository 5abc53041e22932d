// Micro-benchmarks of the kernels of the fast phases: the masks, the spreading
// of the wheel sieve's bytes into the bitmap, one large segment of the sieve
// pass, the word scan and the decimal lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "max_input.h"
#include "output/line_format.h"
#include "sieve/segments.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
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
  const auto kernel = static_cast<sieve::SpreadKernel>(state.range(0));
  if (!sieve::ProcessorRuns(kernel))
    return state.SkipWithError("the processor lacks the instructions");
  const sieve::SpreadKernel chosen = sieve::ChosenSpreadKernel();
  sieve::ChooseSpreadKernel(kernel);
  for (auto _ : state) {
    sieve::StoreIntoBitmap(bytes.data(), words.data(), words.size());
    benchmark::DoNotOptimize(words.data());
  }
  sieve::ChooseSpreadKernel(chosen);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(SpreadIntoBitmap)
    ->Arg(static_cast<int>(sieve::SpreadKernel::Table))
    ->Arg(static_cast<int>(sieve::SpreadKernel::Deposit));

// The whole pass for a bound whose bitmap is one large segment.
void SievePassOneLargeSegment(benchmark::State &state) {
  const std::uint32_t max =
      sieve::NumbersPerByte * sieve::DefaultSegmentSizes.largeBytes - 1;
  const std::vector<std::uint32_t> &initial = InitialWords(max);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(sieve::PrimeBits.Words(), initial.data(), initial.size() * 4);
    state.ResumeTiming();
    sieve::FixUpSmallNumbers();
    sieve::SievePass(sieve::DefaultSegmentSizes);
  }
  state.SetItemsProcessed(state.iterations() * max);
}
BENCHMARK(SievePassOneLargeSegment)->Unit(benchmark::kMillisecond);

void WordScan(benchmark::State &state) {
  const std::uint32_t max = 100000000;
  maxinput::MaxNumber = max;
  sieve::InitialPhase();
  sieve::GeneratePhase();
  for (auto _ : state) {
    std::uint32_t count = 0;
    sieve::ScanSetBits(max, [&](std::uint32_t) { ++count; });
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * max);
}
BENCHMARK(WordScan)->Unit(benchmark::kMillisecond);

// Ten-digit lines, as most of the list's lines are at the top bound.
void DecimalLines(benchmark::State &state) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = Bound - 2000000; n < Bound; n += 22)
    numbers.push_back(n);
  char buffer[1024];
  for (auto _ : state) {
    output::DecimalLines lines;
    char *pos = buffer;
    for (const std::uint32_t n : numbers) {
      if (pos > buffer + 1012)
        pos = buffer;
      pos = lines.Put(pos, n);
    }
    benchmark::DoNotOptimize(pos);
  }
  state.SetItemsProcessed(state.iterations() * numbers.size());
}
BENCHMARK(DecimalLines);

} // namespace

BENCHMARK_MAIN();
