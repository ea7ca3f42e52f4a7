#include "report/console_screens.h"

#include "console/text_screen.h"

void show_banner(TextScreen&) {}
void show_status(TextScreen&) {}
void clear_status_window(TextScreen&) {}
void show_summary(TextScreen&, const ActivityTally&) {}
void restore_screen(TextScreen&) {}
