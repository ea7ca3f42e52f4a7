#pragma once

// One night of the board, as a small transaction. The current directory is
// the board, entered and locked already.
//
// kestiv runs once in the staging directory KESTIV-NIGHTLY.TMP, which holds
// for the run KESTIV.CFG (a second name of the board's, or a copy), the log
// to count as ACTIVITY.LOG, and, without --fresh, copies of the bulletins,
// to which the run appends. The log to count is, without --rotate, a second
// name of the board's log; with --rotate, the lines no good night has
// counted yet, up to the end of each log's last whole line
// (nightly/log_count.h).
//
// A board of several nodes (--nodes) has each node's log in a directory of
// its own; their new lines are staged node by node, each node's read as
// kestiv reads that log alone, for one run, and each node's logs move in
// its own directory.
//
// A good run commits: its record is written and put on the disk, and then
// its steps are done (nightly/commit.h): both bulletins replace the board's
// together (but where a --fresh night gave kestiv no new line, the board's
// stand, rather than a bulletin of nothing), the logs move
// (nightly/log_rotation.h), the state records how far each log is counted,
// and last the night's line, with tonight's figures, goes to the board's
// history, or waits for it (nightly/night_history.h). Then the record goes,
// and what is drawn from the history (the trend, --trend) is made. Anything
// before the record changes nothing in the board; a night cut off after it
// is finished by the next night, first thing. A bad night commits nothing:
// its log lines wait for the next good night, and its own line goes to the
// history.
//
// What holds, whatever call fails and wherever the process is cut off (each
// with the tests that hold it; Night is tests/nightly/night_test.cc,
// NightHistory tests/nightly/night_history_test.cc):
//
// (1) Nothing in the board changes before the record is on the disk: a bad
//     night leaves the bulletins, the logs and the state as they were.
//     Night.AQueryThatCannotBeAnsweredEndsTheNightAndChangesNothing,
//     Night.EveryCallFailingInTurnLosesAndRepeatsNothing.
// (2) A record on the disk is a night done: the next night finishes it
//     before anything else, and drops nothing that may hold one.
//     Night.EachKindOfLeftOverBecomesOneFinishedNight,
//     Night.WhatALastNightLeftIsDroppedOnlyWhereNoRecordIsThere,
//     Night.ANightCutOffAndTheNextFailingAtAnyCallLoseAndRepeatNothing.
// (3) Every log line is counted by exactly one good night.
//     Night.GoodNightsCountEveryLineOnceAndKeepNLogs and every sweep
//     (Night.ANightCutOffAtEveryCallLosesAndRepeatsNothing, ...).
// (4) The bulletins are a pair, both new or both old; only where a second
//     fault keeps the first from being taken back does a night leave them
//     split, and it says so, and the next night mends it.
//     Night.AFailedRenameOfTheExchangeByThreeRenamesIsTakenBack, the sweeps.
// (5) The transaction is the bulletins, the logs and the state. The night's
//     line in the history and the trend are work derived from a night that
//     is done: they may wait, and they never stop a night, this one or a
//     later one. Night.AHistoryThatCannotBeWrittenCostsALineANightAndNothingElse,
//     Night.ATrendThatCannotBeMadeCostsALineANightAndNothingElse,
//     NightHistory.LinesThatCannotGoInWaitAndGoInOnceInOrder.
// (6) A step removes only bytes and names it wrote itself, and knows it is
//     done by what it finds, never by a mark or a size: the only bytes ever
//     cut from the history are a torn copy of the line being added, at its
//     very end. NightHistory.ALineGoesInOnceWhateverHappenedToTheHistorySince,
//     NightHistory.AFailingOrCutOffAdditionLeavesTheHistoryWholeAndIsDoneOnceAgain.
// (7) Every line a night says is in the history once, in order, or waits
//     for it. Every sweep (expect_every_line_said_in_the_history).
// (8) The trend pair is a pair: no night leaves a new one beside an old
//     one. Night.EveryCallFailingInTurnLosesAndRepeatsNothing,
//     Night.ATrendThatCannotBeMadeCostsALineANightAndNothingElse.
// (9) Every pass over the history holds a bounded part of it and ends by
//     the night's time (--timeout and the grace a run gets) or at a request
//     to end. LineReader.ALineOfAnyLengthHoldsOnlyItsStart,
//     NightHistory.APassStopsWhenTheNightsTimeIsOver, and the nightly
//     e2e test of a history of one huge line.
// (10) A request to end (night_system/end_signals.h) stops the night at its
//     next step; one that comes during a commit's steps or a recovery is
//     honoured once they are done, and the line says what stands. The
//     nightly e2e tests of a request to end.
// (11) Status 0 only where every step was done: the bulletins, the logs,
//     the state, the line in the history, and with --trend the trend.
//     Every sweep. And done means on the disk: a power cut as the night
//     ends takes none of it back.
//     PowerCut.WhatAGoodNightDidIsOnTheDiskWhenItEnds.
// (12) A power cut, which leaves only what was synced, costs no more than a
//     kill: (1) to (8) hold, at worst the night is finished by the next, or
//     its lines counted again by it. Under POSIX's rule (a file's bytes on
//     the disk by its sync, a directory's names by the directory's) and a
//     journal's order (any sync puts every name before it on the disk).
//     PowerCut in tests/nightly/power_cut_test.cc: every sweep, and
//     PowerCut.ANightFinishingACutOneAndCutItselfLosesAndRepeatsNothing.
// (13) Where the file system lacks a call, the step made of several calls
//     in its place (a move by a second name and the first one's removal, an
//     exchange by three renames, a file made at its name and then given its
//     owner) leaves between them a state the next night finishes: a file
//     under both names of a move is one moved halfway, whose old name goes,
//     and it is counted once; one that fails between them takes its second
//     name back. PowerCut.OnAFileSystemWithoutACallANightCutAtEveryCallLosesAndRepeatsNothing,
//     Night.WhereRenamesCannotRefuseToReplaceANightCutOffAnywhereCountsOnce,
//     PosixNight.ARenameThatMayNotReplaceSaysWhyItFailed, and the power_cut
//     e2e test of a night killed where renames cannot refuse to replace.
// (14) A file is known by its number and stamp (its birth time, else the
//     generation its file system gives each file made anew); where the file
//     system keeps neither, a log by its number and its first bytes: a new
//     file at the number of a removed one is counted from its start.
//     Night.ANewLogAtTheNumberOfARemovedOneIsCountedFromItsStart, the sweeps
//     on a file system that gives numbers again, and the nightly e2e test
//     on an ext4 of 128-byte inodes.
// (15) A --fresh night with --rotate that gives kestiv no new line to count
//     leaves both bulletins as they stand, and its line in the history says
//     so; cut off anywhere, the next night finishes it so.
//     Night.AFreshNightWithNoNewLineKeepsTheBulletinsAndSaysSo.
// (16) A board of several nodes (--nodes) is one board: one night counts
//     every node's new lines once, node by node into one run, moves each
//     node's logs in its own directory, and (1) to (15) hold across the
//     nodes. A node that cannot be used (missing, no directory, a link the
//     board path's rule refuses, another user's) is a bad night. A record
//     is finished with the nodes it names, whatever tonight's list, and its
//     name is on the disk before any step in a node's directory (which the
//     board's program syncs when it makes a log there).
//     Night.OnABoardOfThreeNodesEveryCallFailingOrCutOffLosesAndRepeatsNothing,
//     Night.OnABoardOfThreeNodesANightCutOffAndTheNextFailingLoseAndRepeatNothing,
//     PowerCut.OnABoardOfThreeNodesANightCutAtEveryCallLosesAndRepeatsNothing,
//     Nodes in tests/nightly/night_nodes_test.cc, and the nightly e2e tests
//     of several nodes.

#include <string>

#include "night_system/night_system.h"
#include "nightly/options.h"

// Runs the night with `program` as kestiv; prints what a bad night has to
// say on standard output. Returns the wrapper's exit status.
int run_night(NightSystem& system, const NightOptions& options, const std::string& program);
