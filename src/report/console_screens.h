#pragma once

#include "report/activity_tally.h"

class TextScreen;

// What a run shows on the text screen, at its five console points.
void show_banner(TextScreen& screen);
void show_status(TextScreen& screen);
void clear_status_window(TextScreen& screen);
void show_summary(TextScreen& screen, const ActivityTally& tally);
void restore_screen(TextScreen& screen);
