#pragma once

// What a bad night says about kestiv's run.

#include <string>

// kestiv's failure line in what it wrote to its standard output ("<text> in
// module KESTIV   at address XXXX:XXXX", without its line end), or an empty
// string when there is none (a signal, a refusal at start-up).
std::string failure_line(const std::string& output);
