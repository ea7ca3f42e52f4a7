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

// The error code of every host for a write that the system accepted only in
// part without naming an error.
constexpr int kShortWriteError = -1;

// The error code of every host for a name that is no file to read or write:
// a pipe, a socket, a block device, or a device that never ends (any
// character device but the null device, as an input). Opening one must not
// wait, and reading one must not spin.
constexpr int kNotAFileError = -2;
