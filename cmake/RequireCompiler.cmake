# Stops the configure step at once when the compiler and its library lack the
# C++20 the code is written in, rather than failing later in the build with a
# page of errors. The probe uses what the sources really use: defaulted
# comparisons, <bit>'s counting functions and bit_cast, string_view and
# std::optional.
include(CheckCXXSourceCompiles)

set(KESTIV_MINIMUM_TOOLCHAINS
  "g++ 11 or later, or clang 14 or later with libstdc++ 11 or later; CMake 3.20 or later")

# The probe in C++20, as the targets are built (kestiv_settings); the
# standard is set for it alone.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
check_cxx_source_compiles([=[
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
struct Cell {
  char glyph = ' ';
  unsigned char colour = 7;
  bool operator==(const Cell&) const = default;
};
int main() {
  constexpr std::string_view text = "CPS";
  std::optional<Cell> cell = Cell{'A'};
  std::uint64_t bits = std::bit_cast<std::uint64_t>(1.0);
  return (*cell == Cell{'A'}) && text.size() == 3 &&
         std::countr_zero(bits) + std::popcount(bits) > 0 ? 0 : 1;
}
]=] KESTIV_COMPILER_HAS_CXX20)
unset(CMAKE_CXX_STANDARD)
unset(CMAKE_CXX_STANDARD_REQUIRED)

if(NOT KESTIV_COMPILER_HAS_CXX20)
  message(FATAL_ERROR
    "kestiv needs a C++20 compiler and standard library: ${KESTIV_MINIMUM_TOOLCHAINS}. "
    "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) cannot "
    "compile the C++20 the code uses (defaulted operator==, <bit>, std::bit_cast). "
    "Choose another compiler with CXX=... or -DCMAKE_CXX_COMPILER=..., in a fresh build "
    "directory.")
endif()
