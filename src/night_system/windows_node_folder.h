#pragma once

#include <cstdint>
#include <string>

// What the Windows night found at a node's name when it opened the name
// itself (no link followed), and whether it may hold what it found as the
// node's folder. Named here so that the decision builds and is tested on
// every platform.

// The attribute bits that decide (FILE_ATTRIBUTE_*), and the value of none
// (INVALID_FILE_ATTRIBUTES).
constexpr std::uint32_t kWinAttributeDirectory = 0x10;
constexpr std::uint32_t kWinAttributeReparsePoint = 0x400;
constexpr std::uint32_t kWinNoAttributes = 0xFFFFFFFF;

struct WindowsNodeSeen {
  int open_error = 0;  // GetLastError of the open; 0 where the name opened
  std::string reason;  // the system's words for open_error
  bool disk = true;    // the handle is a file system's (GetFileType), not a device's
  std::uint32_t attributes = kWinNoAttributes;       // the open handle's
  std::uint32_t name_attributes = kWinNoAttributes;  // the name's own (GetFileAttributes)
};

// Why the night may not hold what it found as a node's folder, in words
// that follow the node's name ("is missing"); "" where it may. Any reparse
// point, of the handle or of the name, is refused: a junction needs no
// right to be made, so anyone who may write the board could plant one,
// and Windows gives the night no owner rule to follow links by. Pure.
std::string windows_node_refusal(const WindowsNodeSeen& seen);
