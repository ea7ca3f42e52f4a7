#pragma once

// What the night keeps in the board between nights, and the record of a
// night that has committed. Pure: the texts and their reading.
//
// The state (KESTIV-NIGHTLY.STATE) names each log file not yet counted to
// its end: its name when last seen, its identity, how far it is counted (at
// a line's end) and its size then.
//
// A commit record (COMMIT in the staging directory) is written, put on the
// disk and named only once the night's bulletins are ready: from then on the
// night is done, and what is left of it is a list of steps, each of which
// can be done again and tells by what the record holds whether it was done:
// the bulletins put in place (by the new files' identities), the old logs
// moved up, the counted log moved aside, a new log made, the state written
// as the record says (the sizes the night decided on, never sampled again),
// and last the night's line put in the history, or kept waiting for it
// (nightly/night_history.h), looked for from the size the history had when
// the record was made.
//
// Both texts name files by identity (nightly/night_system.h: index and
// stamp), and a log with the fingerprint of its first bytes too. Those of
// the earlier forms are read as well: "... 2", without fingerprints, and
// "... 1", with device and index, read with the index alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "night_system/night_system.h"

struct TrackedLog {
  std::string name;
  FileId id;
  std::uint64_t counted = 0;
  std::uint64_t seen = 0;
  // The fingerprint of its first bytes (nightly/log_tail.h, log_head), by
  // which a file at its index is known for it where the file system keeps
  // no stamps; none in a state of an earlier form.
  std::optional<std::uint64_t> head;
  friend bool operator==(const TrackedLog&, const TrackedLog&) = default;
};

struct NightState {
  std::vector<TrackedLog> logs;
  friend bool operator==(const NightState&, const NightState&) = default;
};

struct CommitStep {
  enum class Kind {
    kInstall,  // the bulletin `name` becomes the staged file `id`
    kRemove,   // the file `id` at `name` goes
    kRename,   // the file `id` at `name` takes the name `to`, where nothing stands
    kShift,    // a kept log `id` at `name` moves up to `to`, replacing what stands there
    kNewLog,   // a new empty log at `name`, made like the file `id` (at `to`)
  };
  Kind kind = Kind::kInstall;
  std::string name;
  std::string to;
  FileId id;
  friend bool operator==(const CommitStep&, const CommitStep&) = default;
};

struct CommitRecord {
  // The board's nodes the night counted, in their order (nightly/options.h);
  // none for a board of one log. Every name of a step or of the state in a
  // node's directory ("NODE/NAME") is in one of them.
  std::vector<std::string> nodes;
  std::vector<CommitStep> steps;
  bool writes_state = false;  // a night with --rotate: the state is written after the steps
  NightState state;           // the state once every step is done
  std::string history_line;   // the night's line in the history, added last
  // The history's size before the line could be in it; none where there
  // was no history of this kind.
  std::optional<std::uint64_t> history_size;
  friend bool operator==(const CommitRecord&, const CommitRecord&) = default;
};

std::string format_state(const NightState& state);
// Nothing when the text is no whole state (cut short, or of another kind).
std::optional<NightState> parse_state(std::string_view text);

std::string format_commit(const CommitRecord& record);
std::optional<CommitRecord> parse_commit(std::string_view text);
