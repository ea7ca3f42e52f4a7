#pragma once

// The host call that failed, as far as the choice of failure number depends
// on it.
enum class FileCall {
  open_for_reading,  // an input file (the configuration, the activity log)
  open_for_update,   // a bulletin file, read and write
  open_write_only,   // a bulletin file whose read-write open was refused
  create,            // a missing bulletin file
  reopen,            // a bulletin file just created
  read,
  write,  // also the write-out of held bytes at a close
  close,
  position,  // taking the size, seeking
};

// The failure number for a host call that failed with `error` (an errno
// value or Host::kShortWrite). `character_device` tells whether the open file
// is a character device rather than a disk file. Pure; no errno is read.
int failure_for(FileCall call, int error, bool character_device = false);

// Whether a write that failed with `error` fell short for want of room (the
// disk is full, or the file may grow no further).
bool is_short_write(int error);

// Whether `error` is a refusal of access for want of rights (not a lock).
bool is_access_refusal(int error);
