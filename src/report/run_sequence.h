#pragma once

#include <string>

class Host;
class OpenFiles;

// The first line of KESTIV.CFG, exactly as read: the board's name.
std::string read_board_name(Host& host, OpenFiles& files);

// One whole run on `host`: banner, board name, status screen, tally,
// bulletins, pause, blank screen. Returns the exit status: 0 after a normal
// run, the failure's number after a numbered failure, 1 after any other.
int run_kestiv(Host& host);
