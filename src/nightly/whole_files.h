#pragma once

// The night's own small files, read and written whole.

#include <string>

#include "night_system/night_system.h"

// What the plain file at `name` holds.
bool read_whole_file(NightSystem& system, const std::string& name, std::string& text,
                     std::string* why);
// A whole new file at `name`, in place of anything that stood there, put on
// the disk.
bool write_whole_file(NightSystem& system, const std::string& name, const std::string& text,
                      std::string* why);
