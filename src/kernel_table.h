// The form every family of kernels takes: a table of the kernels of this
// build in order of preference, the last of which runs on any processor. The
// first that the processor runs is chosen once, when the program starts.
#pragma once

#include <algorithm>
#include <span>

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

// The first kernel of the table that a processor with these features runs.
template <class Function>
const Kernel<Function> &FirstThatRuns(std::span<const Kernel<Function>> table,
                                      const cpu::Features &features) noexcept {
  // The last kernel runs anywhere, so the search always ends on one.
  return *std::find_if(
      table.begin(), table.end(),
      [&](const Kernel<Function> &kernel) { return kernel.runsOn(features); });
}

// The first kernel of the table that this processor runs.
template <class Function>
const Kernel<Function> &
FirstThatRunsHere(std::span<const Kernel<Function>> table) noexcept {
  return FirstThatRuns(table, cpu::ThisProcessor());
}

} // namespace kernels
