#pragma once

// A night's commit: its record made durable, and its steps done, by the
// night itself or, when it was cut off, by the next night.

#include <optional>
#include <string>

#include "night_system/night_system.h"
#include "nightly/board_files.h"
#include "nightly/night_record.h"

// The bulletins held under kestiv's lock (handles, -1 where none is held).
struct HeldBulletins {
  int handle[kBulletinCount] = {-1, -1};
};

// Holds each bulletin that stands as a plain file, as kestiv would lock it,
// those held already left as they are. False, with the night's line and
// status, when one cannot be held (70 when a run of kestiv holds it).
bool hold_bulletins(NightSystem& system, HeldBulletins& held, std::string* what, int* status);
void release_bulletins(NightSystem& system, HeldBulletins& held);

// Writes the record in the staging directory, puts it and the staged
// bulletins on the disk, and names it COMMIT: from then on the night counts
// as done. False, with what went wrong, when it could not.
bool write_commit(NightSystem& system, const CommitRecord& record, std::string* what);
// The record a night left in the staging directory, if it left one whole.
std::optional<CommitRecord> read_commit(NightSystem& system);

struct Finish {
  bool installed = false;      // both bulletins in place
  bool done = false;           // and the state written
  bool logs_moved = true;      // every log step done
  bool recorded = true;        // the night's line in the history
  std::string what;            // what went wrong, if anything
  std::string unrecorded_why;  // why the line is not in the history
};
// Does what is left of a committed night: both bulletins put in place, or,
// where the second cannot be, the first taken back; then the logs' steps,
// the state, and last the night's line in the history. Until the state is
// written, the staging directory and its record stay for the next night,
// and until both bulletins are in place the board shows the old pair.
Finish finish_commit(NightSystem& system, const CommitRecord& record, HeldBulletins& held);
