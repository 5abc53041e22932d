// Preconditions that the fast code relies on, checked where the build asks
// for it (the debug and sanitizer builds define SIEVE_CHECKED) and compiled to
// nothing elsewhere, so the release program pays nothing for them.
#pragma once

#if SIEVE_CHECKED
#include <cstdio>
#include <cstdlib>

namespace precondition {

[[noreturn]] inline void Broken(const char *condition, const char *file,
                                int line) {
  std::fprintf(stderr, "%s:%d: precondition broken: %s\n", file, line,
               condition);
  std::abort();
}

} // namespace precondition

#define SIEVE_ASSERT(condition)                                                \
  ((condition) ? void(0)                                                       \
               : ::precondition::Broken(#condition, __FILE__, __LINE__))
#else
// The condition stays visible to the compiler, unevaluated, so that it keeps
// compiling and its names stay used.
#define SIEVE_ASSERT(condition) ((void)sizeof(!(condition)))
#endif
