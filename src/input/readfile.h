// The reader of input.dat: fills the run record and the input-holding modules.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inputmodule {

// Reads ./input.dat (and its side files) into t_input_paras; stops the program
// with a framed error on bad input.
void readfile();

// MaxTime when ./input.dat gives it (the main reader's rules); a value below
// one second is a framed error naming the key. For the modes that do not read
// the rest of input.dat (the surface search).
std::optional<int> given_max_time();

// Position (1-based) of the first keyword entry equal to key (trailing blanks
// ignored, case-sensitive, leading blanks significant); 0 when absent.
int aindex(const std::vector<std::string>& keyword, std::string_view key);

// Puts the run record and the input-holding modules back to their initial state
// (a fresh program start; used by tests that read several inputs in one process).
void reset_input_state();

}  // namespace inputmodule
