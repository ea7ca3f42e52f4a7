#include "contract/board_heading.h"

namespace {

constexpr char kEndOfData = 26;

}  // namespace

std::optional<std::string> board_name_in(std::string_view configuration) {
  std::string_view data = configuration.substr(0, configuration.find(kEndOfData));
  std::size_t at = 0;
  auto take = [&](char& byte) {
    if (at == data.size()) return false;
    byte = data[at++];
    return true;
  };
  std::string line;
  auto append = [&](char byte) {
    if (line.size() == kLongestConfigurationLine) return false;
    line += byte;
    return true;
  };
  char byte;
  if (!take(byte)) return std::nullopt;
  for (;;) {
    if (byte == '\r') return line;
    if (byte == '\n') {
      if (!append(byte)) return std::nullopt;
      bool more = false;
      while ((more = take(byte)) && byte == '\n') {
        if (!append(byte)) return std::nullopt;
      }
      if (!more) return line;
      // The byte after a run of line feeds: a carriage return stays in the line.
      if (byte != '\0' && !append(byte)) return std::nullopt;
    } else if (byte != '\0' && !append(byte)) {
      return std::nullopt;
    }
    if (!take(byte)) return line;
  }
}

std::string centre_heading(std::string_view name) {
  std::size_t length = name.size();
  std::size_t pad = 0;
  if (length < 80) {
    std::size_t room = 80 - length;
    pad = room / 2;
    if (room % 2 == 1 && pad % 2 == 1) ++pad;  // an exact half goes to the even neighbour
  }
  return std::string(pad, ' ') + std::string(name);
}
