#pragma once

#include "console/failures.h"

// The call site that tests pass where the run would name its own place.
inline constexpr CallSite kTestSite{0x7E57, 0x0001};
