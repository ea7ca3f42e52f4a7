#include "nightly/whole_files.h"

#include "nightly/file_steps.h"

bool read_whole_file(NightSystem& system, const std::string& name, std::string& text,
                     std::string* why) {
  int handle = -1;
  if (!system.open(name, false, handle, why)) return false;
  std::uint64_t size = 0;
  bool read = system.size(handle, size, why) && system.read(handle, 0, size, text, why);
  close_reader(system, handle);
  return read;
}

bool write_whole_file(NightSystem& system, const std::string& name, const std::string& text,
                      std::string* why) {
  // The name is the night's own: whatever stands there (a directory too) is
  // a leftover, or planted.
  if (!system.remove_tree(name, why)) return false;
  int handle = -1;
  if (!system.create(name, handle, why)) return false;
  // Power cut (every rule): the bytes are on the disk before a rename gives
  // the file the name a reader trusts (the record, the state, the trend).
  bool done = system.write(handle, text, why) && system.sync(handle, why);
  return system.close(handle, done ? why : nullptr) && done;
}
