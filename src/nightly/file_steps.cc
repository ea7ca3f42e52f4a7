/*
 * Builds renames that can be taken back, and copies, from the system's single calls.
 * exchange_names swaps two names; put_pair_in_place does this for two files through swap_in and
 * reverses the first when the second fails; link_or_copy falls back to a copy where the system has
 * no second names. The reason of a failed step stays in `why`, while those of the undoing steps
 * are caught apart so that they do not overwrite it.
 */
#include "nightly/file_steps.h"

bool exchange_names(NightSystem& system, const std::string& a, const std::string& b,
                    std::string* why) {
  switch (system.exchange(a, b, why)) {
    case Outcome::kDone:
      return true;
    case Outcome::kFailed:
      return false;
    case Outcome::kUnsupported:
      break;
  }
  std::string aside = a + ".X";
  std::string ignored;
  // A name beside `a` that an earlier night left is its own leftover.
  if (!system.remove(aside, why) || !system.rename(b, aside, false, why)) return false;
  // Say `a` held the new file and `b` the old: the old one now stands at `a`.X and `b` is free, as
  // this rename needs, since it replaces nothing. Until it is done, nothing stands at `b`.
  if (!system.rename(a, b, false, why)) {
    if (system.rename(aside, b, false, &ignored)) return false;
    *why += "; " + b + " could not be put back and stands at " + aside;
    return false;
  }
  if (system.rename(aside, a, false, why)) return true;
  // `b` holds what `a` held and `a` nothing: both go back.
  if (system.rename(b, a, false, &ignored) && system.rename(aside, b, false, &ignored)) {
    return false;
  }
  *why += "; what " + b + " held stands at " + aside;
  return false;
}

namespace {

// The file at `made` takes the name; what stood there, if anything, takes
// `made`. Done again, it takes the file back.
bool swap_in(NightSystem& system, const std::string& made, const std::string& name, bool& was_there,
             std::string* why) {
  FileStatus old;
  if (!system.file_status(name, old, why)) return false;
  // Handed to the caller because undoing depends on it: with an old file the names are exchanged
  // again, without one the new file is only renamed back.
  was_there = old.kind != FileKind::kMissing;
  return was_there ? exchange_names(system, made, name, why)
                   : system.rename(made, name, false, why);
}

}  // namespace

bool put_pair_in_place(NightSystem& system, const std::string (&made)[2],
                       const std::string (&names)[2], std::string* why) {
  bool first_was_there = false, second_was_there = false;
  if (!swap_in(system, made[0], names[0], first_was_there, why)) return false;
  // A swap_in that fails has undone its own renames where it could, so only the first file is left
  // to take back.
  if (swap_in(system, made[1], names[1], second_was_there, why)) return true;
  std::string back_why;
  bool back = first_was_there ? exchange_names(system, made[0], names[0], &back_why)
                              : system.rename(names[0], made[0], false, &back_why);
  if (!back) *why += "; the new " + names[0] + " could not be taken back either (" + back_why + ")";
  return false;
}

bool link_or_copy(NightSystem& system, const std::string& from, const std::string& to,
                  std::string* why) {
  FileStatus status;
  if (!system.file_status(from, status, why)) return false;
  if (status.kind != FileKind::kPlain) {
    *why = "it is not a plain file";
    return false;
  }
  switch (system.link(from, to, why)) {
    case Outcome::kDone:
      return true;
    case Outcome::kFailed:
      return false;
    case Outcome::kUnsupported:
      break;
  }
  int original = -1, copied = -1;
  if (!system.open(from, false, original, why)) return false;
  std::uint64_t size = 0;
  bool done = system.size(original, size, why) && system.create(to, copied, why) &&
              system.copy(original, 0, size, copied, why) && system.give_mode(original, to, why);
  // The copy's close can fail, and says why.
  if (copied >= 0) done = system.close(copied, done ? why : nullptr) && done;
  close_reader(system, original);
  std::string ignored;
  // Without a handle from create, nothing was made here, and a file already standing at `to` is
  // left alone.
  if (!done && copied >= 0) system.remove(to, &ignored);
  return done;
}

bool look_at(NightSystem& system, const std::string& name, FileStatus& status, std::string* what) {
  std::string why;
  if (system.file_status(name, status, &why)) return true;
  *what = name + " could not be looked at: " + why;
  return false;
}

void close_reader(NightSystem& system, int& handle) {
  std::string ignored;
  if (handle >= 0) system.close(handle, &ignored);
  // With -1 the handle counts as closed, so a second call for it does nothing.
  handle = -1;
}
