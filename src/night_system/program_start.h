#pragma once

// How the nightly wrapper starts a program on POSIX: where it looks for it
// and the environment it gives it. Pure.

#include <string>
#include <vector>

// The fixed search path of a run: system programs only.
extern const char kRunPath[];

// The files a program name stands for, in the order tried: the name itself
// when it holds a slash; else the name in each absolute directory of the
// search path `path`. A relative entry (an empty one included) is passed
// over: it would be looked up in the directory the run starts in, the board,
// whose names its user chooses.
std::vector<std::string> program_search_list(const std::string& name, const std::string& path);

// A run's whole environment: PATH=kRunPath, and HOME, USER and LOGNAME of
// the identity it runs as, when that has a user entry (`user` not empty).
std::vector<std::string> run_environment(const std::string& user, const std::string& home);

// Why a program name stands for no file that can be started, from the
// errors its search list met, in order: the first that says a file may be
// there but cannot be reached ("Permission denied"), rather than that
// nothing is there. ENOENT when every one said nothing is there.
int lookup_error(const std::vector<int>& errors);

// The process numbers in a /proc/PID/task/TID/children file: numbers
// separated by spaces.
std::vector<int> pids_in_list(const std::string& text);

// The parent's number in a /proc/PID/stat file; -1 when the text is no
// such file's. The program's name, second, is in parentheses and may hold
// anything, a ")" too.
int parent_in_stat(const std::string& text);
