#pragma once

// What a bad night says about kestiv's run.

#include <string>

// kestiv's failure line (contract/failure_line.h) in what it wrote to its
// standard output: the last line of that form, without its line end, or an
// empty string when there is none (a signal, a refusal at start-up).
std::string last_failure_line(const std::string& output);
