#include "relax/sabcstate.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/files.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

namespace sabcstate {
namespace {

std::string& source_path() {
  static std::string s = kFile;
  return s;
}

// One member's state as the file holds it.
struct MemberState {
  double best = 0.0;
  int trials = 0;
  int space_group = 0;
  std::vector<int> wyckoff;  // kWyckoffPositions values per species read
};

// The states of the first n members in `text`; stops the run naming `path`
// where a member's state is missing or does not read.
std::vector<MemberState> parse(const std::string& text, const std::string& path, int n) {
  const auto& G = structmodule::t_gstruct;
  std::istringstream in(text);
  textio::RecordSource src(in);
  std::string header;
  src.next_record(header);
  std::vector<MemberState> states(static_cast<size_t>(std::max(n, 0)));
  try {
    for (int i = 0; i < n; ++i) {
      MemberState& s = states[static_cast<size_t>(i)];
      textio::ListRead{src}(s.best);
      textio::ListRead{src}(s.trials);
      textio::ListRead{src}(s.space_group);
      const int rows = std::min(G[i].num_species, G[i].wyc_oc_list.n1);
      s.wyckoff.assign(static_cast<size_t>(std::max(rows, 0)) * kWyckoffPositions, 0);
      for (int j = 0; j < rows; ++j) {
        textio::ListRead r(src);
        for (int k = 0; k < kWyckoffPositions; ++k) r(s.wyckoff[static_cast<size_t>(j) * kWyckoffPositions + k]);
      }
    }
  } catch (const textio::ReadError&) {
    base::fatal("ERROR: '" + path + "' does not hold the bee-colony state of every member");
  }
  return states;
}

int members() {
  return std::min<int>(inputmodule::t_input_paras.pop_size, static_cast<int>(structmodule::t_gstruct.size()));
}

}  // namespace

std::string generation_file(int step) { return std::string(kFile) + "_" + std::to_string(step); }

void write(int step, const std::string& text) {
  base::write_file_checked(kFile, text);
  const std::string kept = generation_file(step);
  // The same generation written again with the same state keeps its file.
  if (const auto old = base::read_input_if_there(kept); old && *old == text) return;
  base::move_aside(kept);
  base::write_file_checked(kept, text);
}

const std::string& source() { return source_path(); }

void set_source(std::string path) { source_path() = std::move(path); }

void read_back(int n) {
  auto& G = structmodule::t_gstruct;
  auto& P = structmodule::t_pstruct;
  const auto text = source().empty() ? std::nullopt : base::read_input_if_there(source());
  if (!text) {
    for (int i = 0; i < n; ++i) {
      P[i].abc_best = failure_value;
      P[i].abc_trials = -610;
    }
    return;
  }
  const auto states = parse(*text, source(), n);
  for (int i = 0; i < n; ++i) {
    const MemberState& s = states[static_cast<size_t>(i)];
    P[i].abc_best = s.best;
    P[i].abc_trials = s.trials;
    G[i].space_group = s.space_group;
    const int rows = static_cast<int>(s.wyckoff.size()) / kWyckoffPositions;
    for (int j = 0; j < rows; ++j)
      for (int k = 0; k < kWyckoffPositions; ++k)
        G[i].wyc_oc_list(j, k) = s.wyckoff[static_cast<size_t>(j) * kWyckoffPositions + k];
  }
}

void check_source() {
  if (inputmodule::t_input_paras.ialgo != 3 || source().empty()) return;
  if (const auto text = base::read_input_if_there(source())) parse(*text, source(), members());
}

void choose_for_pickup(int step) {
  set_source(kFile);
  if (inputmodule::t_input_paras.ialgo != 3) return;
  const std::string kept = generation_file(step);
  if (base::input_exists(kept)) {
    set_source(kept);
    parse(base::read_input_text(kept), kept, members());
    return;
  }
  set_source("");
  // The run that wrote this results/ kept no state per generation: the state
  // it left may be a later generation's, so the colony starts afresh.
  if (base::input_exists(kFile))
    runlog::note(" NOTE: " + kept + " (the bee-colony state of generation " + std::to_string(step) +
                 ") is missing: the bee colony starts afresh from generation " + std::to_string(step) + "; " +
                 kFile + ", which may hold a later generation's state, is not read\n");
}

}  // namespace sabcstate
