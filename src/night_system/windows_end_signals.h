#pragma once

// The Windows side of night_system/end_signals.h, for the night's system.

#include <windows.h>

// An event set at the first request to end, for a wait to take with the
// run's end; nullptr before catch_end_signals, or where it could not be made.
HANDLE end_request_event();
