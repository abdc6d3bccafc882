// Composition codes, the per-composition store and its exchange with the members.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "base/fatal.h"
#include "evolve/psomodule.h"
#include "vsc/vsc_fixture.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;
using structmodule::vsc_struct;
using vsctest::VscTest;

namespace {

// The store as the start-up sizes it, then created.
void create(int f = 1) {
  auto& p = inputmodule::t_input_paras;
  p.number_of_formula = {f, f};
  vscmodule::check_ranges(p);
  vsc_struct.assign(static_cast<size_t>(p.formula_choices), {});
  vsccreate();
}

std::vector<int> created_codes() {
  std::vector<int> c;
  for (size_t k = 0; k < vsc_struct.size(); ++k)
    if (vsc_struct[k].num_species > 0) c.push_back(static_cast<int>(k) + 1);
  return c;
}

}  // namespace

TEST_F(VscTest, StoreHasOneRecordPerCompositionUnderItsOwnCode) {
  auto& p = inputmodule::t_input_paras;
  struct Case {
    int nsp;
    std::vector<std::array<int, 2>> ranges;
    int f, max_atoms;
    int slots;
    std::vector<int> codes, natom;
  } cases[] = {
      // base B + 1 = 4: (1,1) = 5 ... (2,3) = 11
      {2, {{1, 2}, {1, 3}}, 1, 40, 15, {5, 6, 7, 9, 10, 11}, {2, 3, 4, 3, 4, 5}},
      {2, {{1, 2}, {1, 3}}, 2, 40, 30, {5, 6, 7, 9, 10, 11}, {4, 6, 8, 6, 8, 10}},
      // A species that may be absent no longer makes two compositions share a
      // code: (1,2) = 5 and (2,0) = 6.
      {2, {{1, 2}, {0, 2}}, 1, 40, 8, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 2, 3, 4}},
      // No composition without atoms: (0,0) would be code 0.
      {2, {{0, 1}, {0, 1}}, 1, 40, 3, {1, 2, 3}, {1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    run(c.nsp);
    for (int k = 0; k < c.nsp; ++k) p.ctrlrange[k] = c.ranges[k];
    p.max_num_atom = c.max_atoms;
    create(c.f);
    EXPECT_EQ(static_cast<int>(vsc_struct.size()), c.slots);
    EXPECT_EQ(created_codes(), c.codes);
    for (size_t k = 0; k < c.codes.size(); ++k) {
      const auto& r = vsc_struct[c.codes[k] - 1];
      EXPECT_EQ(r.natom, c.natom[k]);
      EXPECT_EQ(r.formula_units, c.codes[k]);
      EXPECT_EQ(r.pos.size(), static_cast<size_t>(c.natom[k]));
    }
    for (const auto& r : vsc_struct) EXPECT_EQ(r.energy, failure_value);
    EXPECT_EQ(structmodule::vscediff, 0.5);
  }
  // Three species 1-3 with MaxNumAtom 5: a member has at most 4 atoms, so no
  // count goes past 2, and the totals up to 5 get records; five species 2-3
  // with MaxNumAtom 12: only totals up to 12.
  run(3);
  p.max_num_atom = 5;
  create();
  EXPECT_EQ(created_codes().size(), 7u);
  EXPECT_EQ(vsc_struct.size(), 3u * 3 * 3 - 1);
  run(5, 2, 3);
  p.max_num_atom = 12;
  create();
  EXPECT_EQ(created_codes().size(), 16u);
  EXPECT_EQ(vsc_struct.size(), 4u * 4 * 4 * 4 * 4 - 1);
}

TEST_F(VscTest, RandomCompositionNeverHasNoAtoms) {
  run(2, 0, 1);
  std::vector<int> counts;
  for (int t = 0; t < 200; ++t) {
    vscrandomatom(counts);
    EXPECT_GT(counts[0] + counts[1], 0);
  }
}

TEST_F(VscTest, MembersAndStoreExchangeTheBestStructureOfEachComposition) {
  run(2, 1, 3);
  create();
  // Members 0-2 share (1,2); member 3 is (2,1).
  members({{1, 2}, {1, 2}, {1, 2}, {2, 1}}, {-5.0, -3.0, -1.0, -2.0});
  for (int i = 0; i < 4; ++i) {
    t_pstruct[i].pos.assign(3, {0.1 * i, 0.0, 0.0});
    t_pstruct[i].space_group = 10 + i;
  }
  vscstructure(2);
  const auto& r12 = vsc_struct[1 * 4 + 2 - 1];
  // Generation 2 only fills: the last member of a composition stays.
  EXPECT_EQ(r12.energy, -1.0);
  EXPECT_EQ(r12.space_group, 12);
  EXPECT_EQ(t_pstruct[0].energy, -5.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t_gstruct[i].formula_units, 6);
  EXPECT_EQ(t_gstruct[3].formula_units, 9);

  // Generation 6 with the record at -4.5: -4.0 is 0.5 above (outside the
  // window) and takes the record; -6.0 replaces it; -5.0 takes the new one.
  vsc_struct[5].energy = -4.5;
  members({{1, 2}, {1, 2}, {1, 2}}, {-4.0, -6.0, -5.0});
  for (int i = 0; i < 3; ++i) {
    t_pstruct[i].pos.assign(3, {0.5 + 0.1 * i, 0.0, 0.0});
    t_pstruct[i].space_group = 20 + i;
  }
  vscstructure(6);
  EXPECT_EQ(t_pstruct[0].energy, -4.5);
  EXPECT_EQ(t_pstruct[0].space_group, 12);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(t_pstruct[i].energy, -6.0);
    EXPECT_EQ(t_pstruct[i].space_group, 21);
    EXPECT_EQ(t_pstruct[i].pos[0][0], 0.6);
  }
  EXPECT_EQ(vsc_struct[5].energy, -6.0);

  // From generation 15 on an excess inside 0.5 never replaces the record.
  members({{1, 2}}, {-5.7});
  vscstructure(15);
  EXPECT_EQ(vsc_struct[5].energy, -6.0);
  EXPECT_EQ(structmodule::vscediff, 0.0);
}

TEST_F(VscTest, MemberWithoutARecordOfItsOwnIsLeftAlone) {
  run(5, 2, 3);
  inputmodule::t_input_paras.max_num_atom = 12;
  create();
  // (3,3,3,3,3): 15 atoms per formula unit, above MaxNumAtom, so never created.
  members({{3, 3, 3, 3, 3}, {2, 2, 2, 2, 2}}, {-1.0, -2.0});
  // Second member: the record of its composition holds another atom count.
  t_gstruct[1].natom = 11;
  const auto before = t_pstruct;
  vscstructure(2);
  vscstructure(5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t_pstruct[i].energy, before[i].energy);
    EXPECT_EQ(t_pstruct[i].pos, before[i].pos);
  }
  for (const auto& r : vsc_struct) EXPECT_EQ(r.energy, failure_value);
}

// The ranges as written may reach far past what a member below MaxNumAtom
// atoms can hold; the store is sized from what the search can reach.
TEST_F(VscTest, RangesAreCutToWhatMaxNumAtomReaches) {
  auto& p = inputmodule::t_input_paras;
  const struct {
    int nsp, lo, hi, f, max_atoms;
    std::array<int, 2> range;
    int slots;
  } cases[] = {
      {2, 1, 1000, 1, 20, {1, 18}, 19 * 19 - 1},
      {2, 1, 1000, 2, 20, {1, 8}, 2 * (9 * 9 - 1)},
      {2, 0, 1000, 1, 50, {0, 49}, 50 * 50 - 1},
      {3, 2, 5, 1, 40, {2, 5}, 6 * 6 * 6 - 1},  // nothing to cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_atoms);
    run(c.nsp, c.lo, c.hi);
    p.max_num_atom = c.max_atoms;
    p.number_of_lbest = 4;
    create(c.f);
    for (int k = 0; k < c.nsp; ++k) EXPECT_EQ(p.ctrlrange[k], c.range);
    EXPECT_EQ(p.formula_choices, c.slots);
    // Every composition a member can have still has its record.
    std::vector<int> counts;
    for (int t = 0; t < 50; ++t) {
      vscrandomatom(counts);
      const long long code = vscmodule::composition_code(counts);
      ASSERT_TRUE(code >= 1 && code <= static_cast<long long>(vsc_struct.size()));
      int atoms = 0;
      for (int n : counts) atoms += c.f * n;
      EXPECT_EQ(vsc_struct[code - 1].natom, atoms);
    }
  }
}

// Ranges no store can hold name the keys that size it.
TEST_F(VscTest, RangesThatCannotBeHeldNameTheirKeys) {
  auto& p = inputmodule::t_input_paras;
  const struct {
    int nsp, lo, hi, max_atoms;
  } cases[] = {
      {6, 0, 1000, 1000},  // codes past 32 bits
      {4, 0, 1000, 100},   // 10^8 codes of 100-atom records
      {2, 30, 40, 50},     // no composition below MaxNumAtom
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nsp);
    run(c.nsp, c.lo, c.hi);
    p.max_num_atom = c.max_atoms;
    p.number_of_lbest = 4;
    try {
      vscmodule::check_ranges(p);
      ADD_FAILURE() << "no stop";
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_EQ(s.text().rfind("+---", 0), 0u);
      EXPECT_NE(s.text().find("'@CtrlRange'"), std::string::npos) << s.text();
      EXPECT_NE(s.text().find("'MaxNumAtom'"), std::string::npos) << s.text();
    }
  }
}

// Ranges of 1..1000 for both species with MaxNumAtom 100: sized from the
// compositions below MaxNumAtom, not from the ranges as written, the store and
// the local-best lists are set up in well under 1 GB: a child process does it
// with its address space limited to 1 GB more than it has.
TEST_F(VscTest, WideRangesFitInBoundedMemory) {
  auto& p = inputmodule::t_input_paras;
  run(2, 1, 1000);
  p.max_num_atom = 100;
  p.number_of_lbest = 4;
  long vm_kb = 0;
  {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
      if (word == "VmSize:") status >> vm_kb;
  }
  ASSERT_GT(vm_kb, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = (static_cast<rlim_t>(vm_kb) + (1 << 20)) * 1024;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
    int code = 0;
    try {
      create();
      psomodule::allocate_psolists();
    } catch (const std::bad_alloc&) {
      code = 3;
    } catch (const base::ProgramStop&) {
      code = 4;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: out of memory, 4: refused";
}
