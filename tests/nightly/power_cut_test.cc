#include <gtest/gtest.h>

#include "nightly/night_board.h"

namespace {}  // namespace
