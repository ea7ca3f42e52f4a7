#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failures.h"
#include "console/screen_grid.h"
#include "console/screen_render.h"

class Host;

// The 80 x 25 colour text screen: a grid of cells with a text window (rows
// top to bottom, where text scrolls and which a clear blanks), the current
// colours and a cursor. Every operation changes the grid at once and then
// brings the display (if the host has one) up to date in a single write.
//
// When standard output is not the console (stream mode), text goes to
// standard output instead of the cells: bytes 10 and 13 each as 13 10, byte
// 0 never. set_window then does nothing; the other operations still act on
// the grid, so the clears show on the display.
//
// An invalid argument raises failure 5 before anything changes.
class TextScreen {
 public:
  // Takes the display over as it stands: old content stays until cleared,
  // and the cursor starts where the display's cursor is (one row higher if
  // that is the last row; the first operation then scrolls the window up).
  explicit TextScreen(Host& host);

  // Window rows top to bottom, 1 <= top <= bottom <= 25; cursor to (top, 1).
  void set_window(int top, int bottom, CallSite where);
  // Foreground 0-31 (16-31 blink), background 0-15 (8-15 as 0-7); at least
  // one of them.
  void set_colours(std::optional<int> foreground, std::optional<int> background, CallSite where);
  // Blanks the window's rows and the last row in the current attribute;
  // cursor to (top, 1).
  void clear_window();
  // Row inside the window or 25, column 1-80; an omitted one stays.
  void move_cursor(std::optional<int> row, std::optional<int> column, CallSite where);
  // Starts on a new line first when the text does not fit the rest of the
  // line, then writes every byte as write_char does.
  void write_text(std::string_view text);
  void write_char(unsigned char byte);
  // Every byte as write_char does, without the fit rule: text made by a
  // picture, such as a summary row.
  void write_picture(std::string_view text);
  // A line advance.
  void end_line();

  // The end step: the display gets its colours and a visible cursor back,
  // where the cursor stands; the cells stay as they are. Only if the
  // display was used; safe to call more than once.
  void finish();

  // Inspection.
  const ScreenGrid& grid() const { return grid_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  int attribute() const { return attribute_; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }  // 81: the row is full
  bool stream_mode() const { return stream_; }

 private:
  void begin();
  void put(unsigned char byte);
  void put_glyph(unsigned char byte);
  void line_advance();
  void scroll(int attribute);
  void blank_rows(int first, int last);
  void tab();
  void show();

  Host& host_;
  ScreenGrid grid_;
  int top_ = 1;
  int bottom_ = kScreenRows - 1;
  int foreground_ = 7;
  int background_ = 0;
  int attribute_ = 7;
  int row_ = 1;
  int column_ = 1;
  bool stream_ = false;
  int stream_column_ = 1;
  bool start_scroll_ = false;  // the first operation scrolls the window
  std::string stream_bytes_;   // text for standard output, one operation's

  bool display_ = false;
  DisplayView view_;
  std::vector<WindowScroll> scrolls_;  // made by the current operation
  bool bell_ = false;
};
