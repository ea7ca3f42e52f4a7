#include "report/report_files.h"

#include "console/failures.h"
#include "contract/board_names.h"
#include "contract/call_sites.h"
#include "host/failure_numbers.h"
#include "host/host.h"
#include "report/console_screens.h"
#include "report/open_files.h"
#include "report/sequential_input.h"

namespace {

// How far from the end a byte 26 is looked for.
constexpr std::int64_t kMarkScan = 128;
static_assert(kMarkScan <= static_cast<std::int64_t>(Host::kLongestTail),
              "the bytes a bulletin writes over must fit the rollback's note");

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTitle = "              Bulletin Board System Statistics!          ";
static_assert(kTitle.size() == 57);

// Colour codes: attributes reset, the foreground named, black background, bright.
constexpr std::string_view kWhite = "\x1b[00;37;40;1m";
constexpr std::string_view kBlue = "\x1b[00;34;40;1m";
constexpr std::string_view kCyan = "\x1b[00;36;40;1m";
constexpr std::string_view kGreen = "\x1b[00;32;40;1m";
constexpr std::string_view kYellow = "\x1b[00;33;40;1m";

// Code-page-437 box-drawing bytes.
constexpr char kVertical = '\xB3';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kTeeUp = '\xC1';
constexpr char kTeeDown = '\xC2';
constexpr char kHorizontal = '\xC4';
constexpr char kCross = '\xC5';
constexpr char kBottomRight = '\xD9';
constexpr char kTopLeft = '\xDA';

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}
std::string rule(std::size_t n) {
  return std::string(n, kHorizontal);
}

std::string box_top() {
  return spaces(10) + kTopLeft + rule(57) + kTopRight;
}
std::string box_bottom() {
  return spaces(10) + kBottomLeft + rule(57) + kBottomRight;
}
std::string title_bottom() {
  return spaces(10) + kBottomLeft + rule(28) + kTeeDown + rule(28) + kBottomRight;
}
std::string row_rule(char joint) {
  return spaces(12) + rule(27) + joint + rule(27);
}

std::string boxed(std::string_view text) {
  return spaces(10) + kVertical + std::string(text) + kVertical;
}
std::string boxed_in_colour(std::string_view text) {
  return std::string(kBlue) + spaces(10) + kVertical + std::string(kCyan) + std::string(text) +
         std::string(kBlue) + kVertical;
}

std::string left_part(const StatisticRow& row, const ActivityTally& tally) {
  return std::string(row.left_label) + format_count_field(tally.*row.left);
}
std::string right_part(const StatisticRow& row, const ActivityTally& tally) {
  return std::string(row.right_label) + format_count_field(tally.*row.right);
}

// The 24 lines of a bulletin; `colour` picks the colour-coded form.
std::string bulletin(std::string_view heading, const ActivityTally& tally, bool colour) {
  auto paint = [&](std::string_view code) { return colour ? std::string(code) : std::string(); };
  std::string out;
  auto line = [&](const std::string& text) {
    out += text;
    out += kCrLf;
  };
  line("");
  line(paint(kWhite) + std::string(heading));
  line(paint(kBlue) + box_top());
  line(colour ? boxed_in_colour(kTitle) : boxed(kTitle));
  line(paint(kBlue) + title_bottom());
  for (std::size_t i = 0; i < std::size(kStatisticRows); ++i) {
    const StatisticRow& row = kStatisticRows[i];
    line(paint(kYellow) + left_part(row, tally) + "  " + paint(kBlue) + kVertical + paint(kYellow) +
         right_part(row, tally));
    bool last = i + 1 == std::size(kStatisticRows);
    line(paint(kBlue) + row_rule(last ? kTeeUp : kCross));
  }
  line(paint(kBlue) + box_top());
  line(colour ? boxed_in_colour(kCreditLine) : boxed(kCreditLine));
  line(paint(kBlue) + box_bottom());
  line("");
  line(paint(kGreen) + "\x13\x10" + paint(kWhite));
  return out;
}

// Where a bulletin is written in a file of `size` bytes: at the first byte 26
// of its last 128 bytes, else at its end. `tail` receives the bytes from
// there to the end, which the bulletin writes over.
std::int64_t append_position(Host& host, int handle, std::int64_t size, bool character_device,
                             CallSite where, std::string& tail) {
  tail.clear();
  if (size == 0) return 0;
  std::int64_t start = size > kMarkScan ? size - kMarkScan : 0;
  if (int error = host.seek(handle, start))
    raise_failure(host.failure_for(FileCall::position, error, character_device), where);
  char end[kMarkScan];
  std::size_t filled = 0;
  while (filled < static_cast<std::size_t>(size - start)) {
    std::size_t got = 0;
    if (int error = host.read(handle, end + filled, sizeof end - filled, got))
      raise_failure(host.failure_for(FileCall::read, error, character_device), where);
    if (got == 0) break;
    filled += got;
  }
  std::string_view scanned(end, filled);
  std::size_t mark = scanned.find(kEndOfFileMark);
  if (mark == std::string_view::npos) mark = filled;
  tail.assign(scanned.substr(mark));
  return start + static_cast<std::int64_t>(mark);
}

}  // namespace

// Exactly 57 bytes, between the box's two vertical lines.
constexpr std::string_view kCredit = "    Compiled from the board's activity log by KESTIV     ";
static_assert(kCredit.size() == 57);
const std::string_view kCreditLine = kCredit;

std::string plain_bulletin(std::string_view heading, const ActivityTally& tally) {
  return bulletin(heading, tally, false);
}

std::string colour_bulletin(std::string_view heading, const ActivityTally& tally) {
  return bulletin(heading, tally, true);
}

int open_for_append(Host& host, OpenFiles& files, const std::string& name, CallSite where) {
  if (files.is_open(name)) raise_failure(kFileAlreadyOpen, where);
  int handle = -1;
  int error = host.open_for_update(name, handle);
  if (host.is_missing_file(error)) {
    if (int refused = host.create_empty(name))
      raise_failure(host.failure_for(FileCall::create, refused, false), where);
    error = host.open_for_update(name, handle);
    if (error != 0 && !host.is_access_refusal(error))
      raise_failure(host.failure_for(FileCall::reopen, error, false), where);
  }
  if (host.is_access_refusal(error)) {
    // A file that may be written but not read is refused all the same.
    int write_only = -1;
    int second = host.open_write_only(name, write_only);
    if (second == 0) {
      host.close(write_only);
      raise_failure(kAccessError, where);
    }
    raise_failure(host.failure_for(FileCall::open_write_only, second, false), where);
  }
  if (error != 0) raise_failure(host.failure_for(FileCall::open_for_update, error, false), where);

  files.add(handle, name, true);
  bool character_device = files.is_character_device(handle);
  std::int64_t size = 0;
  if (int failed = host.file_size(handle, size))
    raise_failure(host.failure_for(FileCall::position, failed, character_device), where);
  std::string tail;
  std::int64_t position = append_position(host, handle, size, character_device, where, tail);
  if (size > 0) {
    if (int failed = host.seek(handle, position))
      raise_failure(host.failure_for(FileCall::position, failed, character_device), where);
  }
  // Noted before the first byte is written, so that a failed night can put
  // the file back as it was.
  if (int failed = host.keep_for_rollback(handle, position, tail))
    raise_failure(host.failure_for(FileCall::open_for_update, failed, character_device), where);
  return handle;
}

void write_report_files(Host& host, OpenFiles& files, TextScreen& screen,
                        std::string_view board_name, const ActivityTally& tally) {
  clear_status_window(screen);
  std::string heading = centre_heading(board_name);
  files.close_all(kCloseBeforeBulletins);
  int plain = open_for_append(host, files, kPlainBulletinName, kOpenPlainBulletin);
  int colour = open_for_append(host, files, kColourBulletinName, kOpenColourBulletin);
  files.write(plain, plain_bulletin(heading, tally), kWritePlainBulletin);
  files.write(colour, colour_bulletin(heading, tally), kWriteColourBulletin);
  show_summary(screen, tally);
  files.close(plain, kClosePlainBulletin);
  files.close(colour, kCloseColourBulletin);
  // Both bulletins are whole and on the disk: tonight's bytes stay.
  host.release_files();
}
