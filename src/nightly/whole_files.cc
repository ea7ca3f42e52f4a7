#include "nightly/whole_files.h"

bool read_whole_file(NightSystem& system, const std::string& name, std::string& text,
                     std::string* why) {
  int handle = -1;
  if (!system.open(name, false, handle, why)) return false;
  bool read = system.read(handle, 0, system.size(handle), text, why);
  system.close(handle);
  return read;
}

bool write_whole_file(NightSystem& system, const std::string& name, const std::string& text,
                      std::string* why) {
  if (!system.remove(name, why)) return false;
  int handle = -1;
  if (!system.create(name, handle, why)) return false;
  bool done = system.write(handle, text, why) && system.sync(handle, why);
  system.close(handle);
  return done;
}
