#include "host/console_cells.h"

#include <cstddef>

#include "host/ansi_colours.h"

namespace {

std::vector<int> parameters(std::string_view text) {
  std::vector<int> values(1, 0);
  for (char c : text) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      values.back() = values.back() * 10 + (c - '0');
    }
  }
  return values;
}

void apply_sgr(ConsoleCellState& state, const std::vector<int>& values) {
  for (int value : values) {
    if (value == 0) {
      state.attribute = state.default_attribute;
    } else if (value >= 30 && value <= 37) {
      state.attribute = (state.attribute & 0xF0) | kPcAnsiColour[value - 30];
    } else if (value >= 90 && value <= 97) {
      state.attribute = (state.attribute & 0xF0) | (kPcAnsiColour[value - 90] + 8);
    } else if (value >= 40 && value <= 47) {
      state.attribute = (state.attribute & 0x0F) | (kPcAnsiColour[value - 40] << 4);
    }
  }
}

// One glyph's UTF-16 unit; `at` moves past its bytes.
char16_t next_glyph(std::string_view output, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(output[i]); };
  unsigned char lead = byte(at++);
  int more = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t code = more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
  for (; more > 0 && at < output.size() && (byte(at) & 0xC0) == 0x80; --more)
    code = (code << 6) | (byte(at++) & 0x3F);
  return static_cast<char16_t>(code);
}

ConsoleStep step(ConsoleStep::Kind kind, int row = 0, int column = 0) {
  ConsoleStep made;
  made.kind = kind;
  made.row = row;
  made.column = column;
  return made;
}

class StepWriter {
 public:
  explicit StepWriter(ConsoleCellState& state) : state_(state) {}

  void glyph(char16_t unit) {
    ConsoleStep* last = steps_.empty() ? nullptr : &steps_.back();
    bool continues = last && last->kind == ConsoleStep::cells && last->row == state_.row &&
                     last->column + static_cast<int>(last->glyphs.size()) == state_.column &&
                     last->attribute == state_.attribute;
    if (!continues) {
      steps_.push_back(step(ConsoleStep::cells, state_.row, state_.column));
      steps_.back().attribute = state_.attribute;
    }
    steps_.back().glyphs += unit;
    ++state_.column;
  }

  // A line feed or an index: down one row, or the region scrolls at its bottom.
  void index() {
    if (state_.row != state_.bottom) {
      if (state_.row < state_.rows) ++state_.row;
      return;
    }
    ConsoleStep scroll = step(ConsoleStep::scroll);
    scroll.top = state_.top;
    scroll.bottom = state_.bottom;
    steps_.push_back(scroll);
  }

  void control(std::string_view text, char final) {
    bool private_mode = !text.empty() && text[0] == '?';
    std::vector<int> values = parameters(text);
    switch (final) {
      case 'H':
        state_.row = values[0] > 0 ? values[0] : 1;
        state_.column = values.size() > 1 && values[1] > 0 ? values[1] : 1;
        moved_ = true;
        break;
      case 'r':
        state_.top = values[0] > 0 ? values[0] : 1;
        state_.bottom = values.size() > 1 && values[1] > 0 ? values[1] : state_.rows;
        state_.row = 1;
        state_.column = 1;
        break;
      case 'm':
        apply_sgr(state_, values);
        break;
      case 'l':
      case 'h':
        if (private_mode && values[0] == 25)
          steps_.push_back(
              step(final == 'h' ? ConsoleStep::show_cursor : ConsoleStep::hide_cursor));
        break;
    }
  }

  void bell() { steps_.push_back(step(ConsoleStep::bell)); }

  // The console's own cursor goes where the output left it, once.
  std::vector<ConsoleStep> take() {
    if (moved_) steps_.push_back(step(ConsoleStep::place_cursor, state_.row, state_.column));
    return std::move(steps_);
  }

 private:
  ConsoleCellState& state_;
  std::vector<ConsoleStep> steps_;
  bool moved_ = false;
};

}  // namespace

std::vector<ConsoleStep> console_steps(std::string_view output, ConsoleCellState& state) {
  StepWriter writer(state);
  std::size_t at = 0;
  while (at < output.size()) {
    char c = output[at];
    if (c == '\x1b' && at + 1 < output.size() && output[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < output.size() && (output[end] < 0x40 || output[end] > 0x7E)) ++end;
      if (end == output.size()) break;  // cut short: nothing to act on
      writer.control(output.substr(at + 2, end - at - 2), output[end]);
      at = end + 1;
    } else if (c == '\x1b') {
      if (at + 1 < output.size() && output[at + 1] == 'D') writer.index();
      at += 2;
    } else if (c == '\a') {
      writer.bell();
      ++at;
    } else if (c == '\r') {
      state.column = 1;
      ++at;
    } else if (c == '\n') {
      writer.index();
      ++at;
    } else {
      writer.glyph(next_glyph(output, at));
    }
  }
  return writer.take();
}
