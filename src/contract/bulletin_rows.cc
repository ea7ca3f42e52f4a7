#include "contract/bulletin_rows.h"

namespace {

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The next line's start after the line at `at`, or npos.
std::size_t next_line(std::string_view text, std::size_t at) {
  std::size_t end = text.find("\r\n", at);
  return end == std::string_view::npos ? end : end + 2;
}

}  // namespace

std::string_view figure_name(std::string_view label) {
  std::string_view name = trimmed(label);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return trimmed(name);
}

std::optional<BulletinFigures> read_last_figures(std::string_view text) {
  std::size_t at = text.rfind(kBulletinRows[0].left_label);
  // A row starts a line.
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return std::nullopt;
  BulletinFigures figures;
  for (std::size_t row = 0; row < std::size(kBulletinRows); ++row) {
    const BulletinRow& labels = kBulletinRows[row];
    std::size_t end = text.find("\r\n", at);
    if (at == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    if (!line.starts_with(labels.left_label)) return std::nullopt;
    std::size_t right = line.find(labels.right_label, labels.left_label.size());
    if (right == std::string_view::npos) return std::nullopt;
    std::string_view left = line.substr(labels.left_label.size(), right - labels.left_label.size());
    // The left field ends where the row's two blanks and its bar begin.
    if (!left.ends_with("  \xB3")) return std::nullopt;
    left.remove_suffix(3);
    figures[2 * row] = trimmed(left);
    figures[2 * row + 1] = trimmed(line.substr(right + labels.right_label.size()));
    if (figures[2 * row].empty() || figures[2 * row + 1].empty()) return std::nullopt;
    // Below each row, its rule.
    at = next_line(text, next_line(text, at));
  }
  return figures;
}
