// Runs a check with each kernel of a family that this processor runs forced
// in turn, the other families' kernels as chosen.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "kernel_table.h"

// Whether this is the first time the kernel is forced in this run.
inline bool FirstForcing(const void *kernel) {
  static std::set<const void *> forced;
  return forced.insert(kernel).second;
}

// Names each forced kernel on the standard output the first time it is
// forced, so that a run shows which kernels it compared.
template <class Function, class Check>
void ForEachKernelForced(kernels::Family<Function> &family, Check check) {
  for (const kernels::Kernel<Function> &kernel : family.Table()) {
    if (!kernel.runsHere())
      continue;
    if (FirstForcing(&kernel))
      std::printf("forcing the %s kernel %s\n", family.Name(), kernel.name);
    SCOPED_TRACE(std::string(family.Name()) + " kernel " + kernel.name);
    const auto forced = family.Force(kernel);
    check(kernel);
  }
}
