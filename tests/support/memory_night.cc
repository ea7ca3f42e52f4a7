#include "support/memory_night.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

const char kInjected[] = "an injected fault";
const char kMissing[] = "No such file or directory";
const char kExists[] = "File exists";
const char kBusy[] =
    "The process cannot access the file because it is being used by another process";

bool fail(std::string* err, const char* why) {
  if (err) *err = why;
  return false;
}

}  // namespace

MemoryNight::FilePtr MemoryNight::put(const std::string& at, const std::string& contents,
                                      FileKind kind) {
  auto made = std::make_shared<File>();
  made->data = contents;
  made->kind = kind;
  made->index = next_index_++;
  made->owner = identity_uid;
  made->group = identity_gid;
  unname(at);
  name(at, made);
  return made;
}

MemoryNight::FilePtr MemoryNight::file(const std::string& at) const {
  auto found = names.find(at);
  return found == names.end() ? nullptr : found->second;
}

std::string MemoryNight::data(const std::string& at) const {
  FilePtr found = file(at);
  return found ? found->data : "";
}

bool MemoryNight::held_locked(const std::string& at) const {
  FilePtr target = file(at);
  for (const auto& [_, handle] : handles_) {
    if (target && handle.file == target && handle.lock) return true;
  }
  return false;
}

int MemoryNight::open_writer(const std::string& at, bool shares_delete) {
  FilePtr target = file(at);
  if (!target) target = put(at, "");
  if (!shares_delete) target->held_without_delete = true;
  return new_handle(target, false, true);
}

void MemoryNight::append(int writer, const std::string& line) {
  handles_.at(writer).file->data += line;
}

void MemoryNight::close_writer(int writer) {
  FilePtr held = handles_.at(writer).file;
  handles_.erase(writer);
  --held->holders;
  held->held_without_delete = false;
}

void MemoryNight::append_line(const std::string& at, const std::string& line) {
  int writer = open_writer(at);
  append(writer, line);
  close_writer(writer);
}

void MemoryNight::restart() {
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (it->second.writer) {
      ++it;
      continue;
    }
    --it->second.file->holders;
    it = handles_.erase(it);
  }
  held_directory_.clear();
}

bool MemoryNight::enter(const std::string& what, std::string* err) {
  ++calls;
  log.push_back(what);
  if (before_call) before_call(calls);
  if (calls == crash_at) throw Crash{};
  bool failing = fail_at != 0 && (calls == fail_at || (fault_lasts && calls > fail_at));
  if (failing || (fails && fails(what))) return fail(err, kInjected);
  return true;
}

std::string MemoryNight::on(const char* call, int handle) const {
  auto found = handles_.find(handle);
  return std::string(call) + " " + (found == handles_.end() ? "?" : found->second.name);
}

bool MemoryNight::has_directory(const std::string& at) const {
  std::size_t slash = at.find('/');
  if (slash == std::string::npos) return true;
  FilePtr directory = file(at.substr(0, slash));
  return directory && directory->kind == FileKind::kDirectory;
}

bool MemoryNight::is_busy(const FilePtr& target) const {
  return windows && target && target->held_without_delete;
}

int MemoryNight::new_handle(const FilePtr& target, bool lock, bool writer, const std::string& at) {
  ++target->holders;
  handles_[next_handle_] = {target, lock, writer, at};
  return next_handle_++;
}

void MemoryNight::name(const std::string& at, const FilePtr& target) {
  names[at] = target;
  ++target->names;
}

void MemoryNight::unname(const std::string& at) {
  auto found = names.find(at);
  if (found == names.end()) return;
  --found->second->names;
  names.erase(found);
}

std::string MemoryNight::local_date_time() {
  using namespace std::chrono;
  std::int64_t seconds = clock_start + clock_readings++;
  year_month_day day{sys_days{2026y / December / 25} + days{seconds / 86400}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

bool MemoryNight::file_status(const std::string& at, FileStatus& status, std::string* err) {
  status = {};
  if (!enter("stat " + at, err)) return false;
  FilePtr found = file(at);
  if (!found) return true;
  status.kind = found->kind;
  if (found->kind != FileKind::kPlain) return true;
  status.id = {found->index, stamps ? 1u : 0u};
  status.size = found->data.size();
  return true;
}

bool MemoryNight::rename(const std::string& from, const std::string& to, bool replace,
                         std::string* err) {
  if (!enter("rename " + from + " " + to, err)) return false;
  FilePtr moved = file(from);
  if (!moved) return fail(err, kMissing);
  FilePtr there = file(to);
  if (!has_directory(to)) return fail(err, kMissing);
  if (there && !replace) return fail(err, kExists);
  if (there && there->kind == FileKind::kDirectory) return fail(err, "Is a directory");
  if (is_busy(moved) || (there && windows && (there->holders > 0 || is_busy(there)))) {
    return fail(err, kBusy);
  }
  unname(to);
  unname(from);
  name(to, moved);
  return true;
}

Outcome MemoryNight::exchange(const std::string& a, const std::string& b, std::string* err) {
  if (!enter("exchange " + a + " " + b, err)) return Outcome::kFailed;
  if (!exchanges || windows) return Outcome::kUnsupported;
  FilePtr first = file(a), second = file(b);
  if (!first || !second) return fail(err, kMissing), Outcome::kFailed;
  if (is_busy(first) || is_busy(second)) return fail(err, kBusy), Outcome::kFailed;
  names[a] = second;
  names[b] = first;
  return Outcome::kDone;
}

bool MemoryNight::remove(const std::string& at, std::string* err) {
  if (!enter("remove " + at, err)) return false;
  FilePtr found = file(at);
  if (!found) return true;
  if (found->kind == FileKind::kDirectory) return fail(err, "Is a directory");
  if (is_busy(found)) return fail(err, kBusy);
  unname(at);
  return true;
}

Outcome MemoryNight::link(const std::string& from, const std::string& to, std::string* err) {
  if (!enter("link " + from + " " + to, err)) return Outcome::kFailed;
  if (windows) return Outcome::kUnsupported;
  FilePtr found = file(from);
  if (!found) return fail(err, kMissing), Outcome::kFailed;
  if (!has_directory(to)) return fail(err, kMissing), Outcome::kFailed;
  if (exists(to)) return fail(err, kExists), Outcome::kFailed;
  name(to, found);
  return Outcome::kDone;
}

bool MemoryNight::make_directory(const std::string& at, std::string* err) {
  if (!enter("mkdir " + at, err)) return false;
  if (!held_directory_.empty()) return fail(err, "Device or resource busy");
  if (exists(at)) return fail(err, kExists);
  put(at, "", FileKind::kDirectory)->mode = 0700;
  held_directory_ = at;
  return true;
}

bool MemoryNight::remove_tree(const std::string& at, std::string* err) {
  if (!enter("remove_tree " + at, err)) return false;
  if (at == held_directory_) held_directory_.clear();
  FilePtr found = file(at);
  if (!found) return true;
  if (found->kind == FileKind::kDirectory) {
    std::string inside = at + "/";
    std::vector<std::string> below;
    for (const auto& [entry, _] : names) {
      if (entry.compare(0, inside.size(), inside) == 0) below.push_back(entry);
    }
    for (const std::string& entry : below) {
      if (is_busy(file(entry))) return fail(err, kBusy);
      unname(entry);
    }
  }
  unname(at);
  return true;
}

bool MemoryNight::sync_directory(const std::string& at, std::string* err) {
  return enter("sync_directory " + at, err);
}

bool MemoryNight::open(const std::string& at, bool lock, int& handle, std::string* err,
                       bool* held_elsewhere) {
  if (!enter("open " + at, err)) return false;
  FilePtr found = file(at);
  if (!found) return fail(err, kMissing);
  if (found->kind != FileKind::kPlain) return fail(err, "it is not a plain file");
  if (lock && found->locked_elsewhere) {
    if (held_elsewhere) *held_elsewhere = true;
    return fail(err, "Resource temporarily unavailable");
  }
  handle = new_handle(found, lock, false, at);
  return true;
}

bool MemoryNight::create(const std::string& at, int& handle, std::string* err) {
  if (!enter("create " + at, err)) return false;
  if (!has_directory(at)) return fail(err, kMissing);
  if (exists(at)) return fail(err, kExists);
  FilePtr made = put(at, "");
  made->mode = 0600;
  handle = new_handle(made, false, false, at);
  return true;
}

bool MemoryNight::open_for_append(const std::string& at, int& handle, std::string* err) {
  if (!enter("open_for_append " + at, err)) return false;
  FilePtr found = file(at);
  if (!found) return fail(err, kMissing);
  if (found->kind != FileKind::kPlain) return fail(err, "it is not a plain file");
  if (is_busy(found)) return fail(err, kBusy);
  handle = new_handle(found, false, false, at);
  return true;
}

bool MemoryNight::truncate(int handle, std::uint64_t length, std::string* err) {
  if (!enter(on("truncate", handle), err)) return false;
  std::string& held = handles_.at(handle).file->data;
  if (length < held.size()) held.resize(length);
  return true;
}

bool MemoryNight::close(int handle, std::string* err) {
  // The handle is gone even where the close fails.
  bool closed = enter(on("close", handle), err);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return fail(err, "Bad file descriptor");
  --found->second.file->holders;
  handles_.erase(found);
  return closed;
}

bool MemoryNight::size(int handle, std::uint64_t& length, std::string* err) {
  if (!enter(on("size", handle), err)) return false;
  length = handles_.at(handle).file->data.size();
  return true;
}

bool MemoryNight::read(int handle, std::uint64_t offset, std::uint64_t most, std::string& into,
                       std::string* err) {
  if (!enter(on("read", handle), err)) return false;
  const std::string& held = handles_.at(handle).file->data;
  if (offset < held.size()) into += held.substr(offset, most);
  return true;
}

bool MemoryNight::copy(int from, std::uint64_t offset, std::uint64_t most, int to,
                       std::string* err) {
  if (!enter(on("copy", from) + " to " + handles_.at(to).name, err)) return false;
  const std::string& held = handles_.at(from).file->data;
  if (offset + most > held.size()) return fail(err, "the file is shorter than it was");
  handles_.at(to).file->data += held.substr(offset, most);
  return true;
}

bool MemoryNight::write(int handle, std::string_view text, std::string* err) {
  if (!enter(on("write", handle), err)) return false;
  handles_.at(handle).file->data += text;
  return true;
}

bool MemoryNight::sync(int handle, std::string* err) {
  return enter(on("sync", handle), err);
}

bool MemoryNight::sync_file(const std::string& at, std::string* err) {
  if (!enter("sync_file " + at, err)) return false;
  FilePtr found = file(at);
  if (!found || found->kind != FileKind::kPlain) return fail(err, kMissing);
  return true;
}

bool MemoryNight::give_mode(int model, const std::string& to, std::string* err) {
  if (!enter("give_mode " + to, err)) return false;
  FilePtr found = file(to);
  if (!found || found->kind != FileKind::kPlain) return fail(err, kMissing);
  found->mode = handles_.at(model).file->mode;
  return true;
}

bool MemoryNight::create_like(int model, const std::string& at, std::string* err) {
  if (!enter("create_like " + at, err)) return false;
  if (exists(at)) return fail(err, kExists);
  const File& like = *handles_.at(model).file;
  bool may_give = identity_uid == 0 || (like.owner == identity_uid && like.group == identity_gid);
  if (!may_give) return true;
  FilePtr made = put(at, "");
  made->mode = like.mode;
  made->owner = like.owner;
  made->group = like.group;
  return true;
}

ProgramRun MemoryNight::run(const std::string& program, const std::string& directory,
                            std::int64_t) {
  ProgramRun run;
  run.path = program;
  std::string err;
  if (!enter("run " + program + " in " + directory, &err)) {
    run.start_error = err;
    return run;
  }
  run.started = true;
  run.status = kestiv ? kestiv(*this) : 0;
  run.wait_error = wait_error;
  run.output = kestiv_output;
  return run;
}
