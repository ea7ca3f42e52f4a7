#pragma once

// A night's commit: its record made durable, and its steps done, by the
// night itself or, when it was cut off, by the next night.

#include <optional>
#include <string>

#include "night_system/night_system.h"
#include "nightly/board_files.h"
#include "nightly/night_record.h"

// The bulletins held under kestiv's lock (handles, -1 where none is held),
// and those the night made itself, empty, where there were none.
struct HeldBulletins {
  int handle[kBulletinCount] = {-1, -1};
  bool made[kBulletinCount] = {false, false};
  FileId made_id[kBulletinCount];
};

// Holds each bulletin that stands as a plain file, as kestiv would lock it,
// those held already left as they are. With `make_missing`, a bulletin that
// is not there is made, empty and like KESTIV.CFG, and held too, so that a
// run of kestiv meanwhile finds it locked instead of making one that the
// night then replaces. False, with the night's line and status, when one
// cannot be held (70 when a run of kestiv holds it).
bool hold_bulletins(NightSystem& system, HeldBulletins& held, bool make_missing, std::string* what,
                    int* status);
// Lets the bulletins go. With `unmake`, those the night made go too (a bad
// night leaves the board as it was).
void release_bulletins(NightSystem& system, HeldBulletins& held, bool unmake = false);

// Writes the record in the staging directory, puts it and the staged
// bulletins on the disk, and names it COMMIT: from then on the night counts
// as done. False, with what went wrong, when it could not.
bool write_commit(NightSystem& system, const CommitRecord& record, std::string* what);

// What a night left in the staging directory.
enum class LeftRecord {
  kNone,     // no record: the night did not commit
  kWhole,    // a whole record
  kDamaged,  // a record that is not whole: the sysop has to look
  kUnknown,  // the system could not say (what, in `what`)
};
LeftRecord read_commit(NightSystem& system, CommitRecord& record, std::string* what);

struct Finish {
  bool installed = false;  // both bulletins in place
  bool split = false;      // a new bulletin stands beside an old one (said in `what`)
  bool dropped = false;    // a new bulletin was gone: the night is given up
  bool done = false;       // and the state written
  bool logs_moved = true;  // every log step done
  std::string what;        // what went wrong, if anything
};
// Does what is left of a committed night's transaction: both bulletins put
// in place, or, where the second cannot be, the first taken back; then the
// logs' steps and the state. Until those are done, the staging directory
// and its record stay for the next night, and until both bulletins are in
// place the board shows the old pair. The night's line (the record's last
// step, nightly/night_history.h) is the caller's.
//
// Where a new bulletin is neither in place nor at its staged name (replaced
// by someone else), and no log has moved yet, the night cannot be finished
// and has counted nothing: what it put in place is taken back and it is
// dropped (`dropped`), its lines left for the next good night. Once a log
// has moved, the pair was in place, and the night goes on.
Finish finish_commit(NightSystem& system, const CommitRecord& record, HeldBulletins& held);
