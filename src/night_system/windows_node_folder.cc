#include "night_system/windows_node_folder.h"

#include "host/windows_failures.h"

namespace {

bool has(std::uint32_t attributes, std::uint32_t bit) {
  return attributes != kWinNoAttributes && (attributes & bit) != 0;
}

}  // namespace

std::string windows_node_refusal(const WindowsNodeSeen& seen) {
  const char* link =
      "cannot be entered: it is a junction or a symbolic link, and on Windows no link is "
      "followed at a node's name";
  if (seen.open_error == kWinFileNotFound || seen.open_error == kWinPathNotFound) {
    return "is missing";
  }
  // Wine shows a link of the file system beneath it only in the name's own
  // attributes: opening the name goes through it.
  if (has(seen.name_attributes, kWinAttributeReparsePoint)) return link;
  if (seen.open_error != 0) {
    // Held by another program without sharing: the name still tells a file.
    bool file = seen.name_attributes != kWinNoAttributes &&
                !has(seen.name_attributes, kWinAttributeDirectory);
    return file ? "is not a directory" : "cannot be entered: " + seen.reason;
  }
  // A device's name (NUL, COM1) opens the device, wherever it is asked for.
  if (!seen.disk) return "is not a directory";
  if (has(seen.attributes, kWinAttributeReparsePoint)) return link;
  if (!has(seen.attributes, kWinAttributeDirectory)) return "is not a directory";
  return "";
}
