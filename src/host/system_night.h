#pragma once

// The night's system of the platform the program is built for.
#ifdef _WIN32
#include "host/windows_night_system.h"
using SystemNight = WindowsNightSystem;
#else
#include "host/posix_night_system.h"
using SystemNight = PosixNightSystem;
#endif
