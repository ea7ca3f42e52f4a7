#pragma once

#include "host/file_errors.h"

// The failure number for a host call that failed with `error` (an errno
// value or kShortWriteError). `character_device` tells whether the open file
// is a character device rather than a disk file. Pure; no errno is read.
int failure_for(FileCall call, int error, bool character_device = false);

// Whether a write that failed with `error` fell short for want of room (the
// disk is full, or the file may grow no further).
bool is_short_write(int error);

// Whether `error` is a refusal of access for want of rights (not a lock).
bool is_access_refusal(int error);
