# Cross-building the 32-bit ARM program for every Raspberry Pi, with Debian's
# armel cross compiler (g++-arm-linux-gnueabi). Use:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armv6.cmake -DCMAKE_BUILD_TYPE=Release
#
# The code is ARMv6 with VFP, in ARM state: the ARM1176 of a Pi Zero or a
# Pi 1 runs it, and so does every later ARM processor in 32-bit mode. Only
# the 16-byte scan's own functions are NEON code, taken where the kernel
# reports NEON. The program is linked statically against armel's C and C++
# libraries, which are built for ARMv5TE, so it brings no newer instruction
# with them and runs on any 32-bit ARM Linux, armhf (Raspberry Pi OS, Debian)
# included. VFP with the soft-float calling convention (softfp) links with
# those libraries; binary32 arithmetic is IEEE on both.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(KESTIV_ARMV6_FLAGS "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_C_FLAGS_INIT "${KESTIV_ARMV6_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KESTIV_ARMV6_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
