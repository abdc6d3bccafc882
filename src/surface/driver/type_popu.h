// The population of the surface search: a singly linked list of generations,
// each node one generation of `pop_size` slab candidates with their fitness,
// progress flags and renewal codes; the personal and global bests over the
// list; the restore of a node from a population-log block; and the discrete
// gene representation on a mesh with its crossover and mutation (built for
// completeness; the search works on the slab records).
//
// Ownership: the head owns the first node and every node owns the next one;
// the tail and current pointers only look into the list. Individuals, atoms
// and mesh cells are 0-based; generation numbers start at 1 as in the files.
#pragma once
#include <array>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/substrate/type_subs.h"
#include "surface/toolkit/xtools.h"

namespace type_popu {

// A failed member's fitness.
using xtools::kFailure;
// The empty mesh cell of a gene.
inline const std::string kEmptyCell = "0";

// gen_method codes: 'U' not decided, 'R' random, 'P' moved by the swarm.
struct popu_type {
  int generation = 0;
  std::vector<double> fit;
  std::vector<int> group_index;
  std::vector<std::vector<double>> proba;      // [individual][cell]
  std::vector<std::vector<std::string>> gene;  // [individual][cell]: symbol or kEmptyCell
  std::vector<type_surface::surface> pheno;
  std::vector<bool> structdone;
  std::vector<bool> relaxdone;
  std::vector<char> gen_method;
  std::vector<char> next_gen_method;
  int stage = 0;  // 0 this run, 1 "ini" block restored, 2 "opt" block restored
  std::unique_ptr<popu_type> next;
};

// ---- the list ------------------------------------------------------------------------
// First node (generation 1), sized for pop_size and mesh, not reset.
void add_1st_list(std::unique_ptr<popu_type>& hd, popu_type*& tl, const type_input::input& inp);
// Appends a sized node numbered iter + 1 after tl and moves tl to it.
void add_list(popu_type*& tl, const type_input::input& inp, int iter);
// (Re)sizes every array for n individuals and mesh cells (negative: none).
void alloc_popu(popu_type& node, int n, const std::array<int, 3>& mesh);
// Resets the per-individual data (fit 0, codes 'U', flags false, genes empty),
// stage 0, and copies the substrate into every slab record.
void init_popu(popu_type& node, const type_subs::subs_type& sub);
// Releases the tail's arrays; unless it is generation 1 the node before it
// becomes the tail.
void popup_tail(std::unique_ptr<popu_type>& hd, popu_type*& tl);
// Prints "Destroy list, deallocate memories." and releases the whole list.
void destruct_list(std::unique_ptr<popu_type>& hd);
void dealloc_popu(popu_type& node);

// Before a generation is made: every individual without a structure that is
// neither relaxed nor to be made otherwise gets 'R'. A 'P' without a structure
// (the swarm move did not run or failed) is made at random as well.
void settle_gen_method(popu_type& node);

// ---- personal and global bests --------------------------------------------------------
// A fitness counts only when its member was relaxed and scored: relaxdone set,
// finite and not the failure value. The walk runs from hd up to the node
// numbered like tl. pbest is null when member j has no such value; gbest is
// null and gidx -1 when no member has one. Ties keep the earlier generation
// and, within one, the lower index.
bool scored(const popu_type& node, size_t j);
void point_pbest(popu_type* hd, const popu_type* tl, popu_type*& pbest, int j);
void point_gbest(popu_type* hd, const popu_type* tl, popu_type*& gbest, int& gidx);

// ---- restore from the population log ----------------------------------------------------
// Reads one block body (after its open tag) into the node: reallocated and
// reset first; a member whose lines run to its closing tag gets structdone
// ("ini") or structdone and relaxdone ("opt"). With twins on, the twin copies
// are rebuilt from the slab positions and their file-order entries restored.
// A population size that differs from the input's stops the run (status 1).
void readfile_popu(popu_type& node, const type_input::input& inp, const type_subs::subs_type& sub,
                   std::istream& log, const std::string& stage);

// ---- discrete genes ------------------------------------------------------------------------
// Bound on the draws of one random gene (and on the children of one crossover
// row) before the operation gives up and reports failure.
inline constexpr long kGeneDraws = 2000000;
// Draws after which the bond-order and connectivity checks are no longer asked.
inline constexpr long kGeneCheckDraws = 1000000;

void geno2pheno_map(const std::vector<std::string>& gene, double surface_thickness, double forbi_thickness,
                    const std::array<int, 3>& mesh, const type_subs::subs_type& sub, type_surface::surface& s);
void pheno2geno_map(std::vector<std::string>& gene, type_surface::surface& s, double surface_thickness,
                    double forbi_thickness, const std::array<int, 3>& mesh);
bool num_check_new(const std::vector<std::string>& gene, const std::vector<std::string>& spe,
                   const std::vector<int>& cnt);
bool num_check(const std::vector<std::string>& gene, int target);
void bondminmax(const std::string& ele, const std::vector<std::string>& boele,
                const std::vector<std::array<int, 2>>& bomm, int& bmin, int& bmax);
void bo_check(const type_surface::surface& s, const type_input::input& inp,
              const std::vector<std::vector<double>>& lap, bool& ok);
// False when no acceptable gene was found within kGeneDraws draws.
bool rand_gene(const type_subs::subs_type& sub, std::vector<std::string>& gene, const type_input::input& inp);
// Fills every row; false as soon as one row cannot be drawn.
bool rand_popu_gene(popu_type& node, const type_subs::subs_type& sub, const type_input::input& inp);
// True unless some species of the row occurs more than 1.5 times its target
// count (empty cells and fewer atoms than the targets are fine).
bool gene_within_targets(const std::vector<std::string>& gene, const std::vector<std::string>& symbols,
                         const std::vector<int>& counts);
// Fills every gene row at random from the target counts with no geometric,
// bond or connectivity check (no search operation uses it); a row is redrawn
// until it holds no species beyond 1.5 times its target. False when a row
// found none within kGeneDraws draws (earlier rows stay drawn).
bool random_popu_withoutcheck(popu_type& node, const std::vector<std::string>& symbols,
                              const std::vector<int>& counts);
void rand_popu_proba(popu_type& node);
std::string rand_char(const std::vector<std::string>& spe, const std::vector<int>& cnt, int total);
// Rewrites every child row from two parents of the parent pool; false when a
// row found no acceptable child within kGeneDraws tries (earlier rows stay).
bool bin_crossover(const popu_type& parent, popu_type& child, const type_input::input& inp,
                   const type_subs::subs_type& sub);

}  // namespace type_popu
