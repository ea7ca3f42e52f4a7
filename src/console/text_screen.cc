#include "console/text_screen.h"

#include <algorithm>

#include "console/failures.h"
#include "host/failure_numbers.h"
#include "host/host.h"

TextScreen::TextScreen(Host& host) : host_(host) {
  stream_ = !host.output_is_console();
  display_ = host.has_display();
  if (!display_) return;
  host.display_size(view_.rows, view_.columns);
  int row = 1, column = 1;
  if (!host.display_cursor(row, column)) return;
  // A display taller or wider than the screen: its cursor counts as on the
  // screen's edge.
  row_ = std::min(row, kScreenRows);
  column_ = std::min(column, kScreenColumns);
  if (row_ == kScreenRows) {
    row_ = kScreenRows - 1;
    start_scroll_ = true;
  }
}

// Every operation that acts starts here: the display was found with its
// cursor on the last row, so the window first scrolls up by one line.
void TextScreen::begin() {
  if (!start_scroll_) return;
  start_scroll_ = false;
  scroll(7);
}

void TextScreen::set_window(int top, int bottom, CallSite where) {
  if (stream_) return;
  if (top < 1 || bottom < top || bottom > kScreenRows) raise_failure(kIllegalFunctionCall, where);
  top_ = top;
  bottom_ = bottom;
  row_ = top;
  column_ = 1;
  begin();  // scrolls the window just set
  show();
}

void TextScreen::set_colours(std::optional<int> foreground, std::optional<int> background,
                             CallSite where) {
  if (!foreground && !background) raise_failure(kIllegalFunctionCall, where);
  if (foreground && (*foreground < 0 || *foreground > 31))
    raise_failure(kIllegalFunctionCall, where);
  if (background && (*background < 0 || *background > 15))
    raise_failure(kIllegalFunctionCall, where);
  begin();
  if (foreground) foreground_ = *foreground;
  if (background) background_ = *background;
  attribute_ = 16 * (background_ % 8) + foreground_ % 16 + (foreground_ >= 16 ? 128 : 0);
  show();
}

void TextScreen::clear_window() {
  begin();
  blank_rows(top_, bottom_);
  blank_rows(kScreenRows, kScreenRows);
  row_ = top_;
  column_ = 1;
  show();
}

void TextScreen::move_cursor(std::optional<int> row, std::optional<int> column, CallSite where) {
  if (row && !((*row >= top_ && *row <= bottom_) || *row == kScreenRows))
    raise_failure(kIllegalFunctionCall, where);
  if (column && (*column < 1 || *column > kScreenColumns))
    raise_failure(kIllegalFunctionCall, where);
  begin();
  if (row) row_ = *row;
  if (column) column_ = *column;
  show();
}

void TextScreen::write_text(std::string_view text) {
  begin();
  int column = stream_ ? stream_column_ : column_;
  int room = kScreenColumns - (column - 1);
  if (column > 1 && static_cast<int>(text.size()) > room) put('\r');
  for (char byte : text) put(static_cast<unsigned char>(byte));
  show();
}

void TextScreen::write_char(unsigned char byte) {
  begin();
  put(byte);
  show();
}

void TextScreen::write_picture(std::string_view text) {
  begin();
  for (char byte : text) put(static_cast<unsigned char>(byte));
  show();
}

void TextScreen::end_line() {
  write_char('\r');
}

void TextScreen::put(unsigned char byte) {
  if (stream_) {
    if (byte == 0) return;
    if (byte == '\r' || byte == '\n') {
      stream_bytes_ += "\r\n";
      stream_column_ = 1;
      return;
    }
    stream_bytes_ += static_cast<char>(byte);
    ++stream_column_;
    return;
  }
  switch (byte) {
    case '\r':
    case '\n':
      line_advance();
      return;
    case 7:  // bell
      bell_ = true;
      return;
    case 9:
      tab();
      return;
    case 11:  // home
      row_ = top_;
      column_ = 1;
      return;
    case 12:  // form feed: a blank window
      blank_rows(top_, bottom_);
      row_ = top_;
      column_ = 1;
      return;
    case 28:  // cursor right
      if (column_ < kScreenColumns) ++column_;
      return;
    case 29:  // cursor left
      column_ = std::max(std::min(column_, kScreenColumns) - 1, 1);
      return;
    case 30:  // cursor up, within the window
      if (row_ > top_ && row_ <= bottom_) --row_;
      return;
    case 31:  // cursor down, within the window
      if (row_ < bottom_) ++row_;
      return;
    default:
      put_glyph(byte);
  }
}

void TextScreen::put_glyph(unsigned char byte) {
  if (column_ > kScreenColumns) line_advance();
  grid_.at(row_, column_) = ScreenCell{byte, static_cast<std::uint8_t>(attribute_), true};
  ++column_;
}

// To the next tab stop (columns 9, 17, ..., 73); past the last one the row
// is full.
void TextScreen::tab() {
  if (column_ > kScreenColumns) line_advance();
  column_ = std::min((column_ - 1) / 8 * 8 + 9, kScreenColumns + 1);
}

void TextScreen::line_advance() {
  column_ = 1;
  if (row_ == kScreenRows && bottom_ < kScreenRows) row_ = bottom_;
  if (row_ == bottom_) {
    scroll(attribute_);
  } else {
    ++row_;
  }
}

void TextScreen::scroll(int attribute) {
  grid_.scroll_up(top_, bottom_, ScreenCell{' ', static_cast<std::uint8_t>(attribute), true});
  scrolls_.push_back(WindowScroll{top_, bottom_});
}

void TextScreen::blank_rows(int first, int last) {
  ScreenCell blank{' ', static_cast<std::uint8_t>(attribute_), true};
  for (int row = first; row <= last; ++row) grid_.fill_row(row, blank);
}

// One write to standard output and one to the display for what the
// operation did.
void TextScreen::show() {
  if (!stream_bytes_.empty()) {
    host_.write_output(stream_bytes_);
    stream_bytes_.clear();
  }
  if (display_) {
    std::string out = render_update(view_, grid_, scrolls_, bell_, row_, column_);
    if (!out.empty()) host_.write_display(out);
  }
  scrolls_.clear();
  bell_ = false;
}

void TextScreen::finish() {
  if (!display_ || !view_.cursor_hidden) return;
  host_.write_display(render_end(view_));
}
