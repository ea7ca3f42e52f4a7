#pragma once

// The names the night uses in the board.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/board_names.h"

// The board's own, as kestiv names them.
inline constexpr const char* kConfiguration = kConfigurationName;
inline constexpr const char* kActivityLog = kActivityLogName;
inline constexpr const char* kBulletins[2] = {kPlainBulletinName, kColourBulletinName};
// The night's.
extern const char kCountedLog[];  // ACTIVITY.LOG.0: counted, kept a night for late lines
constexpr int kBulletinCount = 2;
extern const char kStagingDirectory[];  // KESTIV-NIGHTLY.TMP
extern const char kNightlyLog[];        // KESTIV-NIGHTLY.LOG: the history, a line a night
extern const char kStateFile[];         // KESTIV-NIGHTLY.STATE: how far the logs are counted
extern const char kCommitFile[];        // COMMIT, in the staging directory
extern const char kWaitingLines[];      // KESTIV-NIGHTLY.WAIT: history lines not yet in it

// ACTIVITY.LOG.N, one of the kept logs.
std::string kept_log(int number);
// NAME in the staging directory.
std::string staged(const std::string& name);
// Whether `name` may name a node of the board (a directory of its own,
// with its log): 1 to 32 letters, digits, '.', '_' and '-', not starting
// with '.' (so never "." or ".."), and no name of the night's own.
bool is_node_name(std::string_view name);
// The names of a comma-separated list of nodes, in order; nothing where one
// is no node's name or two are one (letters of either case are one, as on
// Windows).
std::optional<std::vector<std::string>> node_list(std::string_view list);
// NAME in the node's directory; NAME itself for the board's own (node "").
std::string in_node(const std::string& node, const std::string& name);
// The node a name is in: "" for a name of the board's own.
std::string node_of(const std::string& name);

// How a sysop turns the bare line feeds of the board's file `name` into
// carriage returns and line feeds, on this platform.
std::string line_end_conversion(const std::string& name);
