#pragma once

// The user a run acts as, chosen from the current directory. Only a process
// whose effective user is the superuser changes anything:
// - in a directory that another user owns, it becomes that user for the rest
//   of the run: that user's supplementary groups, then the user's primary
//   group, then the user, each step checked, and checked that the superuser
//   cannot be taken back;
// - in a directory whose owner has no user entry, the run is refused: no
//   groups of that owner's own can be chosen;
// - in a directory of the superuser that its group or others may write, the
//   run is refused;
// - in a directory that only the superuser may write, it stays as it is.
// Returns nullptr when the run may start, or else the text of the refusal.
const char* take_directory_owner_identity();

// The refusal where the owner's user entry was not found, given the errno
// getpwuid left: an owner with no entry, or a user database that could not
// be read, with its reason.
const char* user_entry_refusal(int error);
