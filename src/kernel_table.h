// The form every family of kernels takes: a table of the kernels of this
// build in order of preference, the last of which runs on any processor, and
// the call, which goes to the first kernel of the table that the processor
// runs. The choice is made at the family's first call, after the program has
// started; a test or a benchmark can force another kernel for a scope.
#pragma once

#include <algorithm>
#include <span>
#include <utility>

#include "platform/cpu_features.h"

namespace kernels {

template <class Function> struct Kernel {
  const char *name;
  bool (*runsOn)(const cpu::Features &features);
  Function *function;
  bool runsHere() const { return runsOn(cpu::ThisProcessor()); }
};

inline bool RunsAnywhere(const cpu::Features & /*features*/) noexcept {
  return true;
}

// The AVX-512 kernels are compiled for their instructions and run where the
// processor has them. The emulated build (SIEVE_EMULATED_AVX512), which
// proves them on processors without AVX-512, compiles the same source
// against portable forms of the intrinsics for no target at all, and lets
// them run anywhere.
#ifndef SIEVE_EMULATED_AVX512
#define SIEVE_EMULATED_AVX512 0
#endif
#if SIEVE_EMULATED_AVX512
#define SIEVE_AVX512_TARGET(instructions)
#else
#define SIEVE_AVX512_TARGET(instructions) __attribute__((target(instructions)))
#endif

// Whether an AVX-512 kernel runs on a processor that has its instructions
// or not.
inline bool RunsAvx512Kernel(bool processorHasItsInstructions) noexcept {
  return SIEVE_EMULATED_AVX512 || processorHasItsInstructions;
}

// The first kernel of the table that a processor with these features runs.
template <class Function>
const Kernel<Function> &FirstThatRuns(std::span<const Kernel<Function>> table,
                                      const cpu::Features &features) noexcept {
  // The last kernel runs anywhere, so the search always ends on one.
  return *std::find_if(
      table.begin(), table.end(),
      [&](const Kernel<Function> &kernel) { return kernel.runsOn(features); });
}

template <class Function> class Family {
public:
  using Entry = Kernel<Function>;

  // Puts another kernel in place of the chosen one while it lives, and the
  // old choice back after; the caller makes sure the processor runs it.
  class [[nodiscard]] Forced {
  public:
    Forced(Family &family, const Entry &kernel) noexcept
        : family_(family), previous_(family.chosen_) {
      family.chosen_ = &kernel;
    }
    ~Forced() { family_.chosen_ = previous_; }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;

  private:
    Family &family_;
    const Entry *previous_;
  };

  constexpr Family(const char *name, std::span<const Entry> table) noexcept
      : name_(name), table_(table) {}

  // What the family's kernels do, for the names the tests print.
  const char *Name() const noexcept { return name_; }
  std::span<const Entry> Table() const noexcept { return table_; }

  const Entry &Chosen() noexcept {
    if (chosen_ == nullptr)
      chosen_ = &FirstThatRuns(table_, cpu::ThisProcessor());
    return *chosen_;
  }

  Forced Force(const Entry &kernel) noexcept { return Forced(*this, kernel); }

  template <class... Arguments>
  decltype(auto) operator()(Arguments &&...arguments) {
    return Chosen().function(std::forward<Arguments>(arguments)...);
  }

private:
  const char *name_;
  std::span<const Entry> table_;
  const Entry *chosen_ = nullptr;
};

} // namespace kernels
