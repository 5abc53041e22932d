// The processor's capability words from the auxiliary vector that Linux
// hands the process: no system call.
#include <sys/auxv.h>

#include "platform/platform.h"

namespace platform {

std::array<std::uint64_t, 2> ProcessorCapabilities() {
  return {getauxval(AT_HWCAP), getauxval(AT_HWCAP2)};
}

} // namespace platform
