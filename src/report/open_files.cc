#include "report/open_files.h"

#include <algorithm>

#include "console/failures.h"
#include "host/host.h"

void OpenFiles::add(int handle, const std::string& name, bool buffered) {
  files_.push_back({handle, name, buffered, host_.is_character_device(handle), {}});
  if (buffered) files_.back().held.reserve(kWriteBlock);
}

bool OpenFiles::is_open(const std::string& name) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const OpenFile& file) { return file.name == name; });
}

bool OpenFiles::is_character_device(int handle) const {
  for (const OpenFile& file : files_)
    if (file.handle == handle) return file.character_device;
  return false;
}

OpenFiles::OpenFile* OpenFiles::find(int handle) {
  for (OpenFile& file : files_)
    if (file.handle == handle) return &file;
  return nullptr;
}

void OpenFiles::forget(int handle) {
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const OpenFile& file) { return file.handle == handle; }),
               files_.end());
}

void OpenFiles::flush_block(OpenFile& file, std::string_view block, CallSite where) {
  std::size_t taken = 0;
  int error = host_.write(file.handle, block.data(), block.size(), taken);
  if (error == 0) return;
  int number = host_.failure_for(FileCall::write, error, file.character_device);
  file.held.clear();
  if (taken > 0 || host_.is_short_write(error)) {
    // Keep what the disk took; nothing more goes to this file.
    int handle = file.handle;
    forget(handle);
    host_.close(handle);
  }
  raise_failure(number, where);
}

void OpenFiles::write(int handle, std::string_view bytes, CallSite where) {
  OpenFile* file = find(handle);
  if (!file) return;
  while (!bytes.empty()) {
    std::size_t room = kWriteBlock - file->held.size();
    std::size_t part = std::min(room, bytes.size());
    file->held.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
    if (file->held.size() == kWriteBlock) {
      std::string block;
      block.swap(file->held);
      file->held.reserve(kWriteBlock);
      flush_block(*file, block, where);
    }
  }
}

void OpenFiles::close(int handle, CallSite where) {
  OpenFile* file = find(handle);
  if (!file) return;
  std::string held;
  held.swap(file->held);
  bool character_device = file->character_device;
  bool buffered = file->buffered;
  forget(handle);
  // Forgotten first, so that a failure here is not met again at the end of the run.
  int error = 0;
  if (!held.empty()) {
    std::size_t taken = 0;
    error = host_.write(handle, held.data(), held.size(), taken);
  }
  if (error == 0 && buffered) error = host_.sync(handle);
  int close_error = host_.close(handle);
  if (error == 0) error = close_error;
  if (error != 0) raise_failure(host_.failure_for(FileCall::close, error, character_device), where);
}

void OpenFiles::roll_back() {
  // What is still held is dropped, and nothing more goes to the files: their
  // closes at the end of the run neither write nor sync.
  for (OpenFile& file : files_) {
    file.held.clear();
    file.buffered = false;
  }
  host_.roll_back_files();
}

void OpenFiles::close_all(CallSite where) {
  while (!files_.empty()) close(files_.front().handle, where);
}
