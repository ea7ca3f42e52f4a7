#pragma once

// The instruction sets this build has a scanner for, each in a file of its
// own that compiles to nothing elsewhere (scan_ssse3.cc, scan_avx2.cc,
// scan_neon.cc). Each scanner's functions are compiled for its instruction
// set alone and run only where the processor reports it.
#if defined(__x86_64__) || defined(__i386__)
#define KESTIV_SCAN_SSSE3 1
#define KESTIV_SCAN_AVX2 1
#elif (defined(__aarch64__) ||                                               \
       (defined(__arm__) && !defined(__SOFTFP__) && !defined(__clang__))) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// On 32-bit ARM the program is built for ARMv6 with VFP, and only the scan's
// own functions are compiled for NEON (the header allows that from VFP on).
#define KESTIV_SCAN_NEON 1
#endif

// KESTIV_TARGET_REGION(isa) ... KESTIV_TARGET_REGION_END: the functions
// defined between the two are compiled for the instruction set `isa` (as a
// target attribute names it) on top of the build's own. A scanner file opens
// its region after every header but the generic scan (fingerprint_scan.h),
// so that only its own functions and the generic scan's take the set.
#define KESTIV_PRAGMA(text) _Pragma(#text)
#ifdef __clang__
#define KESTIV_TARGET_REGION(isa) \
  KESTIV_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KESTIV_TARGET_REGION_END KESTIV_PRAGMA(clang attribute pop)
#else
#define KESTIV_TARGET_REGION(isa) KESTIV_PRAGMA(GCC push_options) KESTIV_PRAGMA(GCC target(isa))
#define KESTIV_TARGET_REGION_END KESTIV_PRAGMA(GCC pop_options)
#endif
