#include "host/processor_features.h"

#if defined(__arm__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

bool processor_has_neon() {
#if defined(__aarch64__)
  return true;
#elif defined(__arm__) && defined(__linux__)
  // The program is built for ARMv6, which NEON is no part of: the kernel
  // tells whether this processor has it.
  return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
  return false;
#endif
}
