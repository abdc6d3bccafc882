#include "relax/blockcounts.h"

#include <algorithm>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

namespace relax {
namespace {

std::string joined(const std::vector<int>& counts) {
  std::string t;
  for (int c : counts) t += (t.empty() ? "" : " ") + std::to_string(c);
  return t;
}

std::string names_of_atoms() {
  std::string t;
  for (const auto& n : inputmodule::t_input_paras.element_name) t += (t.empty() ? "" : " ") + textio::trim(n);
  return t;
}

}  // namespace

void note_refused_structure(const std::string& what, const std::vector<int>& got, const std::vector<int>& want) {
  base::note_failed_run(current_member_name(), "the relaxed structure " + what + " counts the atoms '" + joined(got) +
                                                   "' where the member has '" + joined(want) +
                                                   "' of NameOfAtoms (" + names_of_atoms() + ")");
}

void note_refused_structure(const std::string& what, const std::vector<int>& got, int natom) {
  int n = 0;
  for (int c : got) n += c;
  base::note_failed_run(current_member_name(), "the relaxed structure " + what + " holds " + std::to_string(n) +
                                                   " atoms ('" + joined(got) + "') where the member has " +
                                                   std::to_string(natom));
}

bool output_cut(const std::string& file) {
  const auto text = base::read_file_if_there(file);
  return text && !text->empty() && text->back() != '\n';
}

std::string no_whole_structure(const std::string& file) {
  return file + " holds no whole structure: " +
         (output_cut(file) ? "it ends inside a line, so the run stopped while writing it"
                           : "what it holds does not read as the structure the code prints");
}

void note_no_whole_structure(const std::string& file) {
  base::note_failed_run(current_member_name(), no_whole_structure(file));
}

std::optional<std::vector<int>> block_species_counts(const PoscarBlock& b, const std::vector<int>* member) {
  const size_t nsp = static_cast<size_t>(std::max(inputmodule::t_input_paras.number_of_species, 0));
  if (b.counts.size() == nsp) return b.counts;
  if (b.counts.empty() || b.counts.size() > nsp) return std::nullopt;
  // A block that names its species says itself which they are.
  if (!b.symbols.empty()) {
    auto placed = counts_for_species(b.counts, std::vector<int>(nsp, 0), b.symbols);
    if (placed.empty()) return std::nullopt;
    return placed;
  }
  if (member && member->size() == nsp) {
    const auto placed = counts_for_species(b.counts, *member);
    if (!placed.empty() && placed == *member) return placed;
  }
  return std::nullopt;
}

bool written_by_another_run(int step) {
  const auto& p = inputmodule::t_input_paras;
  return p.pick_up && step == p.pick_step;
}

bool compositions_known(int step) {
  const auto& p = inputmodule::t_input_paras;
  return !(p.vsc && (p.split || written_by_another_run(step)));
}

void store_counted(PoscarBlock b, const std::vector<int>& counts, struct_type& s) {
  b.counts = counts;
  s.type_num = counts;
  store_block(b, s);
}

void note_refused_block(int step, int member, const std::vector<int>& got, const std::vector<int>& want) {
  base::note_failed_run(member_name(step, member), "its block in " + pso_opt_file(step) + " counts the atoms '" +
                                                       joined(got) + "' where its starting block in " +
                                                       pso_ini_file(step) + " counts '" + joined(want) + "'");
}

void note_refused_row(int step, int member, int row, const std::string& word, bool known, const std::string& want) {
  std::string t = "its block in " + pso_opt_file(step) + " has '" + word + "' as atom " + std::to_string(row);
  if (!known) t += ", which is no species of NameOfAtoms (" + names_of_atoms() + ")";
  t += want.empty() ? ", an atom its starting block in " + pso_ini_file(step) + " does not have"
                    : " where its starting block in " + pso_ini_file(step) + " has " + want;
  base::note_failed_run(member_name(step, member), t);
}

void refuse_block_row(const std::string& file, int member, int row, const std::string& word,
                      const std::string& species) {
  std::string t = "ERROR: " + file + ", the block of member " + std::to_string(member) + ": its atom row " +
                  std::to_string(row) + " ('" + word + "') ";
  t += species.empty() ? "names no species of NameOfAtoms (" + names_of_atoms() + ") by its atomic number or symbol"
                       : "is " + species + " after a row of a later species of NameOfAtoms (" + names_of_atoms() +
                             "), so the rows cannot be read as the member's atoms, which stand species by species";
  base::fatal(t + ". Pick the run up with the NameOfAtoms of the run that wrote it, or write its rows species by "
                  "species in the order of NameOfAtoms");
}

void refuse_block_counts(const std::string& file, int member, const PoscarBlock& b) {
  const int nsp = inputmodule::t_input_paras.number_of_species;
  base::fatal("ERROR: " + file + ", the block of member " + std::to_string(member) + ": its count line '" +
              joined(b.counts) + "' does not give one count for each of the " + std::to_string(nsp) +
              " species of NameOfAtoms (" + names_of_atoms() +
              "), and neither the block nor the member's other records say which species it counts. Write the "
              "line with one count per species, zeros included, in the order of NameOfAtoms, and pick the run up "
              "again");
}

}  // namespace relax
