#pragma once

// The host of the platform the program is built for.
#ifdef _WIN32
#include "host/windows_host.h"
using SystemHost = WindowsHost;
#else
#include "host/posix_host.h"
using SystemHost = PosixHost;
#endif
