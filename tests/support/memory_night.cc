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
  FilePtr made = make(at, contents, kind);
  made->synced = contents;
  // As a program that syncs its directory after making a file: every name
  // there is on the disk then.
  std::size_t slash = at.find('/');
  sync_names(slash == std::string::npos ? "" : at.substr(0, slash));
  return made;
}

MemoryNight::FilePtr MemoryNight::make(const std::string& at, const std::string& contents,
                                       FileKind kind) {
  auto made = std::make_shared<File>();
  made->data = contents;
  made->kind = kind;
  made->index = next_index_;
  if (reuses_indexes) {
    // The lowest number no file holds any more, under any name, on the disk
    // or off it, or by a handle.
    for (auto it = made_.begin(); it != made_.end(); ++it) {
      bool held = false;
      for (const auto& weak : it->second) held = held || !weak.expired();
      if (held) continue;
      made->index = it->first;
      break;
    }
  }
  if (made->index == next_index_) ++next_index_;
  made_[made->index].push_back(made);
  made->birth = ++births_;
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
  if (!target) {
    target = put(at, "");
    target->owner = target->group = 1000;  // the board's program's user
  }
  if (!shares_delete) target->held_without_delete = true;
  return new_handle(target, false, true);
}

void MemoryNight::append(int writer, const std::string& line) {
  File& held = *handles_.at(writer).file;
  held.data += line;
  held.synced = held.data;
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

std::string MemoryNight::PowerCut::words() const {
  const char* kept[] = {"the synced bytes", "the written bytes", "half the unsynced bytes"};
  return std::string(board_names ? "the board's current names" : "the board's synced names") +
         (other_names ? ", the staging directory's current names, " : ", its synced names, ") +
         kept[static_cast<int>(bytes)];
}

std::map<std::string, MemoryNight::FilePtr> MemoryNight::names_in(
    const std::string& directory) const {
  std::map<std::string, FilePtr> inside;
  std::string prefix = directory.empty() ? "" : directory + "/";
  for (const auto& [entry, found] : names) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::string leaf = entry.substr(prefix.size());
    if (leaf.find('/') == std::string::npos) inside[leaf] = found;
  }
  return inside;
}

void MemoryNight::note_move(const std::string& from, const std::string& to) {
  auto directory = [](const std::string& at) {
    std::size_t slash = at.find('/');
    return slash == std::string::npos ? std::string() : at.substr(0, slash);
  };
  if (directory(from) == directory(to)) return;
  moved_across_.insert(directory(from));
  moved_across_.insert(directory(to));
}

void MemoryNight::sync_names(const std::string& directory) {
  moved_across_.erase(directory);
  if (directory.empty()) {
    synced_board_ = names_in("");
    return;
  }
  FilePtr found = file(directory);
  if (found && found->kind == FileKind::kDirectory) found->synced_names = names_in(directory);
}

void MemoryNight::sync_everything() {
  sync_names("");
  for (const auto& [entry, found] : names) {
    found->synced = found->data;
    if (found->kind == FileKind::kDirectory) sync_names(entry);
  }
}

void MemoryNight::power_cut(const PowerCut& asked) {
  PowerCut cut = asked;
  // A rename between the directories not yet synced keeps them together.
  if (!moved_across_.empty()) cut.other_names = cut.board_names;
  moved_across_.clear();
  std::map<std::string, FilePtr> after;
  for (const auto& [leaf, found] : cut.board_names ? names_in("") : synced_board_) {
    after[leaf] = found;
    if (found->kind != FileKind::kDirectory) continue;
    // A directory that stands nowhere now was emptied before it went.
    std::map<std::string, FilePtr> inside;
    if (!cut.other_names) {
      inside = found->synced_names;
    } else if (file(leaf) == found) {
      inside = names_in(leaf);
    }
    for (const auto& [entry, in] : inside) after[leaf + "/" + entry] = in;
  }
  for (const auto& [_, handle] : handles_) handle.file->holders = 0;
  handles_.clear();
  held_directory_.clear();
  for (const auto& [_, found] : names) found->names = 0;
  for (const auto& [_, found] : after) found->names = 0;
  names.clear();
  for (const auto& [entry, found] : after) {
    names[entry] = found;
    if (found->names++ > 0) continue;
    found->held_without_delete = false;
    std::string& bytes = found->data;
    bool appended = bytes.size() > found->synced.size() && bytes.starts_with(found->synced);
    if (cut.bytes == PowerCut::Bytes::kSynced || !appended) {
      if (cut.bytes != PowerCut::Bytes::kWritten) bytes = found->synced;
    } else if (cut.bytes == PowerCut::Bytes::kTorn) {
      bytes.resize(found->synced.size() + (bytes.size() - found->synced.size()) / 2);
    }
  }
  sync_everything();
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
  status.id = {found->index, stamps ? found->birth : 0u};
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
  note_move(from, to);
  if (!replace && !no_replace_renames && !windows) {
    // A second name, then the first one goes: two names on one file between.
    name(to, moved);
    if (enter("unlink " + from, err)) {
      unname(from);
      return true;
    }
    // As the POSIX system does: the second name goes again.
    std::string ignored;
    if (enter("unlink " + to, &ignored)) unname(to);
    return false;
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
  note_move(a, b);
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
  make(at, "", FileKind::kDirectory)->mode = 0700;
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

bool MemoryNight::hold_node(const std::string& at, std::string* err) {
  if (!enter("hold_node " + at, err)) return false;
  FilePtr found = file(at);
  if (!found) return fail(err, "is missing");
  // No link is followed here: the rule of the board's path is the real
  // systems' to prove.
  if (found->kind == FileKind::kLink) {
    return fail(err, "cannot be entered: it is a symbolic link of another user");
  }
  if (found->kind != FileKind::kDirectory) return fail(err, "is not a directory");
  if (found->owner != board_owner) {
    std::string why = "belongs to user " + std::to_string(found->owner) +
                      ", not to the board's owner, user " + std::to_string(board_owner);
    if (err) *err = why;
    return false;
  }
  return true;
}

bool MemoryNight::sync_directory(const std::string& at, std::string* err) {
  if (!enter("sync_directory " + at, err)) return false;
  if (!at.empty() && !file(at)) return fail(err, kMissing);
  if (durability == Durability::kOrdered) return sync_names_everywhere(), true;
  sync_names(at);
  return true;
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
  FilePtr made = make(at, "", FileKind::kPlain);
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
  if (!enter(on("sync", handle), err)) return false;
  File& held = *handles_.at(handle).file;
  held.synced = held.data;
  if (durability == Durability::kOrdered) sync_names_everywhere();
  return true;
}

bool MemoryNight::sync_file(const std::string& at, std::string* err) {
  if (!enter("sync_file " + at, err)) return false;
  FilePtr found = file(at);
  if (!found || found->kind != FileKind::kPlain) return fail(err, kMissing);
  found->synced = found->data;
  if (durability == Durability::kOrdered) sync_names_everywhere();
  return true;
}

void MemoryNight::sync_names_everywhere() {
  sync_names("");
  for (const auto& [entry, found] : names) {
    if (found->kind == FileKind::kDirectory) sync_names(entry);
  }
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
  if (nameless_files) {
    if (!may_give) return true;
    FilePtr made = make(at, "", FileKind::kPlain);
    made->mode = like.mode;
    made->owner = like.owner;
    made->group = like.group;
    return true;
  }
  // Made at its name as the night's own, then given its owner.
  unsigned mode = like.mode, owner = like.owner, group = like.group;
  FilePtr made = make(at, "", FileKind::kPlain);
  made->mode = 0600;
  if (!enter("give_owner " + at, err)) return false;
  if (!may_give) {
    if (file(at) == made) unname(at);
    return true;
  }
  made->mode = mode;
  made->owner = static_cast<int>(owner);
  made->group = static_cast<int>(group);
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
