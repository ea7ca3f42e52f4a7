#pragma once

// The night's system of the platform the program is built for.
#ifdef _WIN32
#include "night_system/windows_night_system.h"
using SystemNight = WindowsNightSystem;
#else
#include "night_system/posix_night_system.h"
using SystemNight = PosixNightSystem;
#endif
