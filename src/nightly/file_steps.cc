#include "nightly/file_steps.h"

bool exchange_names(NightSystem& system, const std::string& a, const std::string& b,
                    std::string* why, bool* undone) {
  if (undone) *undone = true;
  switch (system.exchange(a, b, why)) {
    case Exchange::kDone:
      return true;
    case Exchange::kFailed:
      return false;
    case Exchange::kUnsupported:
      break;
  }
  std::string aside = a + ".X";
  std::string ignored;
  // A name beside `a` that an earlier night left is its own leftover.
  if (!system.remove(aside, why) || !system.rename(b, aside, false, why)) return false;
  if (!system.rename(a, b, false, why)) {
    if (system.rename(aside, b, false, &ignored)) return false;
    if (undone) *undone = false;
    *why += "; " + b + " could not be put back and stands at " + aside;
    return false;
  }
  if (system.rename(aside, a, false, why)) return true;
  // `b` holds what `a` held and `a` nothing: both go back.
  if (system.rename(b, a, false, &ignored) && system.rename(aside, b, false, &ignored)) {
    return false;
  }
  if (undone) *undone = false;
  *why += "; what " + b + " held stands at " + aside;
  return false;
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
  handle = -1;
}
