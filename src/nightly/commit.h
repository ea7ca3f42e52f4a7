#pragma once

// A night's commit: its record made durable, and its steps done, by the
// night itself or, when it was cut off, by the next night.

#include <optional>
#include <string>

#include "host/night_system.h"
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
// What one of the night's own small files holds.
bool read_whole_file(NightSystem& system, const std::string& name, std::string& text,
                     std::string* why);

struct Finish {
  bool installed = false;  // both bulletins in place
  bool done = false;       // and the state written
  bool logs_moved = true;  // every log step done
  std::string what;        // what went wrong, if anything
};
// Does what is left of a committed night: both bulletins put in place, or,
// where the second cannot be, the first taken back; then the logs' steps,
// and last the state. Until it is done, the staging directory and its record
// stay for the next night, and the board shows the old pair.
Finish finish_commit(NightSystem& system, const CommitRecord& record, HeldBulletins& held);
