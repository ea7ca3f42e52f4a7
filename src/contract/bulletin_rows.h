#pragma once

// The bulletin's seven statistic rows, as kestiv writes them and the nightly
// job reads tonight's figures back from KESTIV.BBS. A row of the plain
// bulletin is
//   <left label><left field>  \xB3<right label><right field>
// where each field is a count as kestiv formats it: right-aligned in 5
// bytes, or longer ("%123456", "% 1234E+07") for a large one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct BulletinRow {
  std::string_view left_label;   // 32 bytes
  std::string_view right_label;  // 22 bytes
};

inline constexpr BulletinRow kBulletinRows[7] = {
    {"            Total Calls       : ", "  Sysop Paged       : "},
    {"            New Mail Read     : ", "  Marked Mail Read  : "},
    {"            Total Msgs Left   : ", "  Arcs/ZIPs Viewed  : "},
    {"            Total No. of DL's : ", "  Total Uploads     : "},
    {"            New Files Searched: ", "  Viewed File Stats : "},
    {"            DL Ratio Warnings : ", "  Average CPS Rate  : "},
    {"            Doors Entered     : ", "  Bulletins Read    : "},
};
static_assert(
    [] {
      for (const BulletinRow& row : kBulletinRows) {
        if (row.left_label.size() != 32 || row.right_label.size() != 22) return false;
      }
      return true;
    }(),
    "every label has its width");

// The fourteen figures row by row, left then right, each as the bulletin
// shows it without its leading blanks.
using BulletinFigures = std::array<std::string, 14>;

// A label's name alone ("Total Calls"), for the figure's heading elsewhere.
std::string_view figure_name(std::string_view label);

// The figures of the last bulletin in the plain bulletin text `text` (the
// file's end is enough: the last bulletin is 24 lines); nothing when no
// whole set of rows stands there.
std::optional<BulletinFigures> read_last_figures(std::string_view text);
