#pragma once

#include <cstddef>
#include <string_view>

#include "contract/board_names.h"
#include "contract/failure_line.h"

// Every place of a run that may end in a failure report, with its fixed
// address. The segment names the step of the run, the offset the place in
// it:
//   0001  the run as a whole
//   0002  reading the board name from KESTIV.CFG
//   0003  counting ACTIVITY.LOG
//   0004  appending the bulletins to KESTIV.BBS and KESTIV.SCR
//   0005  the screens
//   0006  the end of the run
// An address never moves once given; a new place takes a new offset. The
// manual's table of addresses is this list, row for row.

inline constexpr CallSite kRunOutOfMemory{0x0001, 0x0001};
inline constexpr CallSite kDivideFault{0x0001, 0x0002};  // host/failure_numbers.h

inline constexpr CallSite kOpenConfig{0x0002, 0x0001};
inline constexpr CallSite kReadBoardName{0x0002, 0x0002};
inline constexpr CallSite kCloseConfig{0x0002, 0x0003};

inline constexpr CallSite kOpenLog{0x0003, 0x0001};
inline constexpr CallSite kReadLog{0x0003, 0x0002};
inline constexpr CallSite kConvertRate{0x0003, 0x0003};
inline constexpr CallSite kCloseLog{0x0003, 0x0004};

inline constexpr CallSite kCloseBeforeBulletins{0x0004, 0x0001};
inline constexpr CallSite kOpenPlainBulletin{0x0004, 0x0002};
inline constexpr CallSite kOpenColourBulletin{0x0004, 0x0003};
inline constexpr CallSite kWritePlainBulletin{0x0004, 0x0004};
inline constexpr CallSite kWriteColourBulletin{0x0004, 0x0005};
inline constexpr CallSite kClosePlainBulletin{0x0004, 0x0006};
inline constexpr CallSite kCloseColourBulletin{0x0004, 0x0007};

inline constexpr CallSite kDrawBanner{0x0005, 0x0001};
inline constexpr CallSite kDrawStatus{0x0005, 0x0002};
inline constexpr CallSite kClearScreen{0x0005, 0x0003};

inline constexpr CallSite kCloseAtEnd{0x0006, 0x0001};

// A row of the manual's table: the address, what the run was doing there and
// the file it was working on ("-" for none).
struct CallSiteRow {
  CallSite site;
  std::string_view doing;
  std::string_view file;
};
inline constexpr CallSiteRow kCallSites[] = {
    {kRunOutOfMemory, "running out of memory, not for a file buffer", "-"},
    {kDivideFault, "a divide fault of the processor, anywhere", "-"},
    {kOpenConfig, "opening the configuration", kConfigurationName},
    {kReadBoardName, "reading the board name, its first line", kConfigurationName},
    {kCloseConfig, "closing the configuration", kConfigurationName},
    {kOpenLog, "opening the activity log", kActivityLogName},
    {kReadLog, "reading the log's lines", kActivityLogName},
    {kConvertRate, "converting a rate field", kActivityLogName},
    {kCloseLog, "closing the activity log", kActivityLogName},
    {kCloseBeforeBulletins, "closing files left open before the bulletins", "-"},
    {kOpenPlainBulletin, "opening the plain bulletin for appending", kPlainBulletinName},
    {kOpenColourBulletin, "opening the colour bulletin for appending", kColourBulletinName},
    {kWritePlainBulletin, "writing the plain bulletin", kPlainBulletinName},
    {kWriteColourBulletin, "writing the colour bulletin", kColourBulletinName},
    {kClosePlainBulletin, "writing out the rest and closing", kPlainBulletinName},
    {kCloseColourBulletin, "writing out the rest and closing", kColourBulletinName},
    {kDrawBanner, "drawing the banner", "-"},
    {kDrawStatus, "drawing the status screen", "-"},
    {kClearScreen, "clearing the screen at the end", "-"},
    {kCloseAtEnd, "closing files left open at a normal end", "-"},
};
