// Micro-benchmarks of the kernels of the fast phases: the masks, the spreading
// of the wheel sieve's bytes into the bitmap, one large segment of the sieve
// pass, and the list kernels' counting and lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "max_input.h"
#include "output/line_format.h"
#include "output/list_kernels.h"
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

// The list kernel of the benchmark's argument; nullptr, with the benchmark
// skipped, where the processor lacks its instructions.
const output::ListKernel *KernelFor(benchmark::State &state) {
  const output::ListKernel &kernel =
      output::ListKernels()[static_cast<std::size_t>(state.range(0))];
  if (!kernel.supported()) {
    state.SkipWithError("not supported here");
    return nullptr;
  }
  state.SetLabel(kernel.name);
  return &kernel;
}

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

// The numbers the line benchmarks list: the top 2^28, ten-digit lines, in
// more words than the caches hold, as the Output phase reads them.
constexpr std::uint32_t ListedFrom = Bound - (1u << 28);

// Each kernel's count of the set bits, as the Output phase counts them for
// the file's size.
void CountSetBits(benchmark::State &state) {
  const output::ListKernel *kernel = KernelFor(state);
  if (kernel == nullptr)
    return;
  SieveToTheTop();
  for (auto _ : state)
    benchmark::DoNotOptimize(output::CountSetBits(*kernel, ListedFrom, Bound));
  state.SetItemsProcessed(state.iterations() * (Bound - ListedFrom));
}
BENCHMARK(CountSetBits)
    ->DenseRange(0, static_cast<int>(output::ListKernels().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// Each kernel's lines of the sieved bitmap, a run of 256 words at a time into
// one staging area, as the Output phase puts them.
void PutLines(benchmark::State &state) {
  const output::ListKernel *kernel = KernelFor(state);
  if (kernel == nullptr)
    return;
  SieveToTheTop();
  constexpr std::size_t PairsPerRun = 256;
  std::vector<char> staging(64 * PairsPerRun * 12 + output::PutLinesSlack);
  std::size_t lines = 0;
  for (auto _ : state) {
    output::LineHead head = output::HeadOf(ListedFrom);
    std::size_t bytes = 0;
    output::ForEachRun(
        ListedFrom >> 1, (std::uint64_t{Bound} + 1) >> 1, PairsPerRun,
        [&](const std::uint32_t *words, std::size_t pairs,
            std::uint32_t first) {
          bytes += static_cast<std::size_t>(
              kernel->putLines(words, pairs, first, staging.data(), head) -
              staging.data());
        });
    benchmark::DoNotOptimize(bytes);
    lines = bytes / 12;
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(PutLines)
    ->DenseRange(0, static_cast<int>(output::ListKernels().size()) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
