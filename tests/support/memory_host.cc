#include "support/memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

int MemoryHost::begin_call(const std::string& what) {
  calls.push_back(what);
  if (terminate_at_call == static_cast<int>(calls.size())) {
    roll_back_files();
    throw Terminated{};
  }
  if (out_of_memory_at.count(static_cast<int>(calls.size()))) throw std::bad_alloc();
  auto fault = fail_call.find(static_cast<int>(calls.size()));
  return fault == fail_call.end() ? 0 : fault->second;
}

int MemoryHost::open(const std::string& name, bool reads, bool writes, bool lock, int& handle) {
  auto found = files.find(name);
  if (found == files.end()) return ENOENT;
  const File& file = found->second;
  if (file.not_a_file) return kNotAFile;
  if (file.directory && writes) return EISDIR;  // a directory opens for reading only
  if ((reads && !file.readable) || (writes && !file.writable)) return EACCES;
  if (lock && locked.count(name)) return EWOULDBLOCK;
  handle = next_handle_++;
  handles_[handle] = Handle{name, 0, reads, writes};
  return 0;
}

int MemoryHost::open_for_reading(const std::string& name, int& handle) {
  if (int fault = begin_call("open_for_reading " + name)) return fault;
  return open(name, true, false, true, handle);
}

int MemoryHost::open_for_update(const std::string& name, int& handle) {
  if (int fault = begin_call("open_for_update " + name)) return fault;
  return open(name, true, true, true, handle);
}

int MemoryHost::open_write_only(const std::string& name, int& handle) {
  if (int fault = begin_call("open_write_only " + name)) return fault;
  return open(name, false, true, false, handle);
}

int MemoryHost::create_empty(const std::string& name) {
  if (int fault = begin_call("create_empty " + name)) return fault;
  auto found = files.find(name);
  if (found != files.end()) return found->second.directory ? EISDIR : 0;
  files[name] = File{};
  return 0;
}

int MemoryHost::file_size(int handle, std::int64_t& size) {
  if (int fault = begin_call("file_size")) return fault;
  const Handle& h = handles_.at(handle);
  const File& file = files.at(h.name);
  size = file.character_device ? 0 : static_cast<std::int64_t>(file.data.size());
  return 0;
}

int MemoryHost::seek(int handle, std::int64_t offset) {
  if (int fault = begin_call("seek")) return fault;
  handles_.at(handle).position = static_cast<std::size_t>(offset);
  return 0;
}

int MemoryHost::read(int handle, char* data, std::size_t size, std::size_t& got) {
  if (int fault = begin_call("read")) return fault;
  Handle& h = handles_.at(handle);
  const File& file = files.at(h.name);
  if (file.directory) return EISDIR;
  if (!h.reads) return EBADF;
  got = 0;
  if (file.character_device || h.position >= file.data.size()) return 0;
  got = std::min({size, read_limit, file.data.size() - h.position});
  std::memcpy(data, file.data.data() + h.position, got);
  h.position += got;
  return 0;
}

int MemoryHost::write(int handle, const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  if (int fault = begin_call("write")) return fault;
  Handle& h = handles_.at(handle);
  File& file = files.at(h.name);
  if (!h.writes) return EBADF;
  if (file.character_device) {
    taken = size;
    return 0;
  }
  taken = std::min(size, disk_room);
  disk_room -= taken;
  if (file.data.size() < h.position + taken) file.data.resize(h.position + taken);
  std::memcpy(file.data.data() + h.position, data, taken);
  h.position += taken;
  return taken < size ? ENOSPC : 0;
}

int MemoryHost::close(int handle) {
  int fault = begin_call("close");
  handles_.erase(handle);  // the descriptor is gone whatever close answers
  return fault;
}

bool MemoryHost::is_character_device(int handle) {
  return files.at(handles_.at(handle).name).character_device;
}

int MemoryHost::sync(int handle) {
  if (int fault = begin_call("sync")) return fault;
  handles_.at(handle);
  return 0;
}

int MemoryHost::keep_for_rollback(int handle, std::int64_t position, std::string_view tail) {
  if (int fault = begin_call("keep_for_rollback")) return fault;
  const std::string& name = handles_.at(handle).name;
  if (files.at(name).character_device) return 0;
  if (tail.size() > kLongestTail) return EINVAL;
  noted_.push_back({name, static_cast<std::size_t>(position), std::string(tail)});
  return 0;
}

void MemoryHost::roll_back_files() {
  steps.push_back("roll_back_files");
  for (const Noted& noted : noted_) {
    std::string& data = files.at(noted.name).data;
    data.resize(noted.position);
    data += noted.tail;
  }
  noted_.clear();
}

void MemoryHost::release_files() {
  steps.push_back("release_files");
  noted_.clear();
}

void MemoryHost::display_size(int& rows, int& columns) {
  rows = display_rows;
  columns = display_columns;
}

bool MemoryHost::display_cursor(int& row, int& column) {
  if (!display) return false;
  row = cursor_row;
  column = cursor_column;
  return true;
}

void MemoryHost::discard_typed_keys() {
  ++keys_discarded;
  steps.push_back("discard_typed_keys");
}

void MemoryHost::read_key() {
  ++keys_read;
  steps.push_back("read_key");
}

const char* MemoryHost::take_board_identity() {
  steps.push_back("take_board_identity");
  return identity_refusal;
}

void MemoryHost::ignore_break() {
  break_ignored = true;
  steps.push_back("ignore_break");
}

void MemoryHost::restore_break() {
  break_ignored = false;
  steps.push_back("restore_break");
}

void MemoryHost::install_fault_handlers() {
  faults_handled = true;
  steps.push_back("install_fault_handlers");
}

void MemoryHost::restore_fault_handlers() {
  faults_handled = false;
  steps.push_back("restore_fault_handlers");
}
