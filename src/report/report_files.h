#pragma once

#include <string>
#include <string_view>

#include "console/failures.h"
#include "contract/board_heading.h"
#include "report/activity_tally.h"
#include "report/statistic_rows.h"

class Host;
class OpenFiles;
class TextScreen;

// centre_heading (contract/board_heading.h) makes the bulletins' heading
// from the board's name.

// The 57-byte line in the bottom box of both bulletins.
extern const std::string_view kCreditLine;

// The whole plain (KESTIV.BBS) and colour (KESTIV.SCR) bulletins: 24 lines,
// each ended by CR LF.
std::string plain_bulletin(std::string_view heading, const ActivityTally& tally);
std::string colour_bulletin(std::string_view heading, const ActivityTally& tally);

// Opens or creates a bulletin file for reading and writing, positioned at
// its first byte 26 within the last 128 bytes, or else at its end. Returns
// the host handle, recorded in `files`.
int open_for_append(Host& host, OpenFiles& files, const std::string& name, CallSite where);

// Appends one plain bulletin to KESTIV.BBS and one colour bulletin to
// KESTIV.SCR, clearing the status window first and showing the summary
// before the files are closed.
void write_report_files(Host& host, OpenFiles& files, TextScreen& screen,
                        std::string_view board_name, const ActivityTally& tally);
