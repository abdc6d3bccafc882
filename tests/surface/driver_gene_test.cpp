// The discrete gene representation: mesh mappings, composition and bond-order
// checks, random genes, and the crossover with its bounds.
#include <gtest/gtest.h>

#include <map>

#include "base/elementconst.h"
#include "base/random.h"
#include "surface/driver/type_popu.h"
#include "surface/driver_support.h"

namespace {

using type_popu::popu_type;
using driver_testing::captured;

// A 10 x 10 x 20 A cell with one fixed Si atom at z = 0.3, that is 6 A up. The heights expected by
// the mapping test are counted from this atom.
type_subs::subs_type substrate() {
  type_subs::subs_type sub;
  sub.subs_lat = {{{10, 0, 0}, {0, 10, 0}, {0, 0, 20}}};
  sub.subele = {"Si"};
  sub.subpos = {{0.5, 0.5, 0.3}};
  sub.relaxed = {false};
  return sub;
}


// Takes a gene to a slab and back, then feeds the way back atoms that do not sit at cell centres.
TEST(SurfaceGene, MappingsBetweenGenesAndSlabs) {
  const auto sub = substrate();
  // mesh 2 2 1, cells Ti, empty, empty, O: atoms in cell order at the cell centres
  type_surface::surface s;
  // Thickness 4 less the forbidden 2 leaves one layer 2 A high, starting 2 A above the substrate
  // atom: 6 + 2 + 1 = 9 A, or z = 0.45, for both atoms.
  type_popu::geno2pheno_map({"Ti", "0", "0", "O"}, 4.0, 2.0, {2, 2, 1}, sub, s);
  ASSERT_EQ(s.ele, (std::vector<std::string>{"Ti", "O"}));
  const double z = 0.3 + 2.0 / 20 + 0.5 * (2.0 / 20);
  EXPECT_NEAR(s.pos[0][0], 0.25, 1e-12);
  EXPECT_NEAR(s.pos[0][1], 0.25, 1e-12);
  EXPECT_NEAR(s.pos[0][2], z, 1e-12);
  EXPECT_NEAR(s.pos[1][0], 0.75, 1e-12);
  EXPECT_NEAR(s.pos[1][1], 0.75, 1e-12);
  // The added atoms come first and are free to move; the substrate's own flag follows them. The
  // element names stay apart, in ele and sub_ele.
  EXPECT_EQ(s.relaxed, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.sub_ele, sub.subele);

  // Back to a gene: the same gene; atoms on a face, at 0 and above the box.
  std::vector<std::string> gene;
  type_popu::pheno2geno_map(gene, s, 4.0, 2.0, {2, 2, 1});
  EXPECT_EQ(gene, (std::vector<std::string>{"Ti", "0", "0", "O"}));
  s.ele = {"Na", "K", "Li"};
  s.pos = {{0.5, 0.0, 0.42}, {0.0, 0.75, 0.9}, {1.25, -0.25, 0.4}};  // Li wraps to (0.25, 0.75)
  // With two layers the box from z = 0.4 to 0.5 is split at 0.45. Counted from 0, x runs fastest,
  // then y, then z: K in column (1, 2) of layer 2 gets index 0 + 2 + 4 = 6.
  type_popu::pheno2geno_map(gene, s, 4.0, 2.0, {2, 2, 2});
  std::vector<std::string> want(8, "0");
  want[0] = "Na";  // x = 0.5 on the face of cell 1, y = 0 raised to 1
  want[2] = "Li";  // iz below 1 raised to 1
  want[6] = "K";   // above the box: top layer
  EXPECT_EQ(gene, want);
  // The wrapped position is written back into the slab: x = 1.25 has become 0.25.
  EXPECT_NEAR(s.pos[2][0], 0.25, 1e-12);
}

// num_check_new wants the exact count of each species, while num_check takes a total within a band
// around its target.
TEST(SurfaceGene, CompositionAndBondOrderChecks) {
  EXPECT_TRUE(type_popu::num_check_new({"Ti", "O", "0", "O"}, {"Ti", "O"}, {1, 2}));
  EXPECT_FALSE(type_popu::num_check_new({"Ti", "O", "0", "0"}, {"Ti", "O"}, {1, 2}));
  std::vector<std::string> g(20, "0");
  for (int k = 0; k < 5; ++k) g[k] = "O";
  // Five atoms are half of the target 10 and still pass.
  EXPECT_TRUE(type_popu::num_check(g, 10));
  g[5] = "O";
  EXPECT_TRUE(type_popu::num_check(g, 4));  // 6 = 1.5 x 4
  // Six atoms exceed 1.5 x 3 = 4.5.
  EXPECT_FALSE(type_popu::num_check(g, 3));
  g.assign(20, "O");
  g.resize(16);
  // For the target 10 the upper limit is 15, so 16 atoms fail and the 15 left by the next resize
  // pass.
  EXPECT_FALSE(type_popu::num_check(g, 10));
  g.resize(15);
  EXPECT_TRUE(type_popu::num_check(g, 10));

  type_input::input inp;
  // The leading blank in " Si" is deliberate input: the lookup of "Si" must still find the entry,
  // whereas "SI" must not, as case counts.
  inp.boele = {" Si", "O", "N"};
  inp.bomm = {{1, 4}, {1, 2}, {0, -1}};
  int lo = 0, hi = 0;
  type_popu::bondminmax("Si", inp.boele, inp.bomm, lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  type_popu::bondminmax("SI", inp.boele, inp.bomm, lo, hi);
  // A maximum of -1 means that there is no limit, as in the entry for N above.
  EXPECT_EQ(hi, -1);
  type_surface::surface s;
  s.ele = {"O", "N"};
  s.sub_ele = {"Fe"};
  // Each diagonal element of lap holds the bond order of one atom, the slab's atoms first and the
  // substrate's after them: O, N, Fe. Only O varies between the calls, and its limits 1 and 2 are
  // both allowed.
  const auto check = [&](double o_bonds) {
    std::vector<std::vector<double>> lap(3, std::vector<double>(3, 0.0));
    lap[0][0] = o_bonds;
    lap[1][1] = 7;  // N has no maximum: never rejected
    lap[2][2] = 9;  // Fe has no entry
    bool ok = false;
    type_popu::bo_check(s, inp, lap, ok);
    return ok;
  };
  EXPECT_TRUE(check(1));
  EXPECT_TRUE(check(2));
  EXPECT_FALSE(check(3));
  EXPECT_FALSE(check(0));
}

// The fixed seed makes the draws repeatable. pop_size must agree with the three rows allocated for
// node.
TEST(SurfaceGene, RandomGenesHoldTheComposition) {
  base::seed_random(7);
  elementconst::init_eleconst("COVALENT");
  const auto sub = substrate();
  type_input::input inp;
  inp.pop_size = 3;
  inp.surf_ele = {"Si"};
  inp.surf_cnt = {8};
  inp.surface_thickness = 6.0;
  type_popu::popu_type node;
  type_popu::alloc_popu(node, 3, inp.mesh);
  bool ok = false;
  const std::string out = captured([&] { ok = type_popu::rand_popu_gene(node, sub, inp); });
  ASSERT_TRUE(ok);
  for (const auto& row : node.gene) {
    EXPECT_EQ(std::count(row.begin(), row.end(), "Si"), 8);
    // 8 Si and 56 empty cells fill the 64 cells of the default mesh.
    EXPECT_EQ(std::count(row.begin(), row.end(), "0"), 56);
  }
  EXPECT_NE(out.find("Genearate done. number of tries: "), std::string::npos);

  // Variable composition: strictly fewer atoms than the total, at least one.
  inp.vary_stoichiometry = true;
  inp.surf_ele = {"Si", "C"};
  inp.surf_cnt = {4, 6};
  std::vector<std::string> gene;
  captured([&] { ok = type_popu::rand_gene(sub, gene, inp); });
  ASSERT_TRUE(ok);
  const auto n = std::count_if(gene.begin(), gene.end(), [](const std::string& c) { return c != "0"; });
  EXPECT_GE(n, 1);
  // The counts 4 and 6 add up to 10, and a gene with all ten atoms is not accepted here.
  EXPECT_LT(n, 10);

  // A composition that cannot fit the mesh: the draws are bounded.
  inp.vary_stoichiometry = false;
  // One cell cannot hold two atoms, so every draw fails and the call must give up by returning
  // false.
  inp.mesh = {1, 1, 1};
  inp.surf_ele = {"Si"};
  inp.surf_cnt = {2};
  const std::string fail = captured([&] { ok = type_popu::rand_gene(sub, gene, inp); });
  EXPECT_FALSE(ok);
  EXPECT_NE(fail.find("No gene found after 2000000 draws."), std::string::npos);

  type_popu::alloc_popu(node, 2, {1, 1, 3});
  captured([&] { type_popu::rand_popu_proba(node); });
  for (const auto& row : node.proba)
    for (double p : row) EXPECT_TRUE(p >= 0.0 && p < 1.0);
}

TEST(SurfaceGene, CellDrawsFollowTheCounts) {
  base::seed_random(11);
  std::map<std::string, int> seen;
  // A species is drawn with its count divided by the number of cells, and the rest is empty: 1/8,
  // 3/8 and 4/8. Over 40000 draws the standard deviation is at most 0.0025, so the tolerance 0.01
  // is four of them.
  for (int k = 0; k < 40000; ++k) ++seen[type_popu::rand_char({"Ti", "O"}, {1, 3}, 8)];
  EXPECT_NEAR(seen["Ti"] / 40000.0, 1.0 / 8, 0.01);
  EXPECT_NEAR(seen["O"] / 40000.0, 3.0 / 8, 0.01);
  EXPECT_NEAR(seen["0"] / 40000.0, 4.0 / 8, 0.01);
  // Without species the whole probability falls to the empty cell.
  EXPECT_EQ(type_popu::rand_char({}, {}, 8), "0");
}

TEST(SurfaceGene, UncheckedRandomGenesKeepEachSpeciesWithinHalfAgainItsTarget) {
  // Targets 2 and 3: three of the first species are accepted (3 <= 1.5 x 2), four are not.
  const std::vector<std::string> spe{"Ti", "O"};
  const std::vector<int> cnt{2, 3};
  EXPECT_TRUE(type_popu::gene_within_targets({"Ti", "Ti", "Ti", "O", "0", "0"}, spe, cnt));
  EXPECT_FALSE(type_popu::gene_within_targets({"Ti", "Ti", "Ti", "Ti", "O", "0"}, spe, cnt));
  // There is no lower limit: a gene without atoms passes.
  EXPECT_TRUE(type_popu::gene_within_targets({"0", "0", "0", "0", "0", "0"}, spe, cnt));
  // Five O exceed 1.5 x 3 = 4.5, which is also why the drawn genes below may hold four at most.
  EXPECT_FALSE(type_popu::gene_within_targets({"O", "O", "O", "O", "O", "0"}, spe, cnt));

  base::seed_random(5);
  popu_type node;
  // "x" is no valid cell, so a cell that the call failed to fill would show up in the species
  // check below.
  node.gene.assign(200, std::vector<std::string>(6, "x"));
  node.fit.assign(200, 1.5);
  ASSERT_TRUE(type_popu::random_popu_withoutcheck(node, spe, cnt));
  bool three_ti = false;
  for (const auto& row : node.gene) {
    std::map<std::string, int> n;
    for (const auto& c : row) ++n[c];
    for (const auto& [c, k] : n) EXPECT_TRUE(c == "Ti" || c == "O" || c == "0") << c;
    EXPECT_LE(n["Ti"], 3);
    EXPECT_LE(n["O"], 4);
    three_ti = three_ti || n["Ti"] == 3;
  }
  // At least one gene must reach three Ti; otherwise a limit stricter than 1.5 times the target
  // would go unnoticed.
  EXPECT_TRUE(three_ti);
  EXPECT_EQ(node.fit, std::vector<double>(200, 1.5));  // only the genes change
}

TEST(SurfaceGene, CrossoverBreedsValidChildrenWithinBounds) {
  base::seed_random(3);
  elementconst::init_eleconst("COVALENT");
  const auto sub = substrate();
  type_input::input inp;
  inp.surf_ele = {"Si"};
  inp.surf_cnt = {6};
  inp.surface_thickness = 6.0;
  // Mutation is off so that each child can be traced back to its two parents further down.
  inp.mutation_ratio = 0.0;
  popu_type parent, child;
  type_popu::alloc_popu(parent, 6, inp.mesh);
  type_popu::alloc_popu(child, 6, inp.mesh);
  inp.pop_size = 6;
  // The lambda, called on the spot, turns the captured call into a value that ASSERT_TRUE can
  // test.
  ASSERT_TRUE(([&] {
    bool ok = false;
    captured([&] { ok = type_popu::rand_popu_gene(parent, sub, inp); });
    return ok;
  })());
  bool ok = false;
  const std::string out = captured([&] { ok = type_popu::bin_crossover(parent, child, inp, sub); });
  ASSERT_TRUE(ok) << out;
  // The table is indexed by atomic number less one, so Si (14) stands at 13. The shortest bond
  // allowed is 0.7 times the sum of two radii, 1.4 r for a Si pair.
  const double r = elementconst::ele_radii[13];  // Si
  EXPECT_NE(out.find("Minimum bond length: " + std::to_string(1.4 * r).substr(0, 6)), std::string::npos) << out;
  for (const auto& row : child.gene) {
    const auto n = std::count(row.begin(), row.end(), "Si");
    // The target of 6 gives the band 0.5 x 6 = 3 to 1.5 x 6 = 9; a child need not keep the exact
    // count.
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 9);
    type_surface::surface s;
    type_popu::geno2pheno_map(row, inp.surface_thickness, inp.forbi_thickness, inp.mesh, sub, s);
    bool clear = false;
    type_surface::discheck_surface(s, 1.4 * r, clear);
    EXPECT_TRUE(clear);
  }
  // Without mutation every child is a one-point cross of two parents of the pool (rows 1..3).
  for (const auto& row : child.gene) {
    // Tries each pair a < b of the three pool rows and each cut cp: the cells before cp must come
    // from a, the others from b. As cp starts at 2, at least two cells come from a and at least
    // one from b.
    bool found = false;
    for (size_t a = 0; a < 3 && !found; ++a)
      for (size_t b = a + 1; b < 3 && !found; ++b)
        for (size_t cp = 2; cp < row.size() && !found; ++cp) {
          bool same = true;
          for (size_t k = 0; k < row.size() && same; ++k) same = row[k] == (k < cp ? parent.gene[a][k] : parent.gene[b][k]);
          found = same;
        }
    EXPECT_TRUE(found);
  }

  // A pool of exactly two parents is refused and changes nothing.
  popu_type small;
  // Only the child population is smaller: parent still has six rows and inp.pop_size is still 6,
  // so the refusal comes from these four rows, half of which make a pool of two.
  type_popu::alloc_popu(small, 4, inp.mesh);
  const auto before = small.gene;
  const std::string refused = captured([&] { ok = type_popu::bin_crossover(parent, small, inp, sub); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused, "The product of parent_ratio and popsize <2\n");
  EXPECT_EQ(small.gene, before);

  // Parents that can give no child in the atom band: the tries are bounded.
  popu_type empty_parents;
  // The target is still six Si, so a child needs at least three atoms and would have to fill all
  // three cells of this mesh.
  type_popu::alloc_popu(empty_parents, 6, {1, 1, 3});
  popu_type kids;
  type_popu::alloc_popu(kids, 6, {1, 1, 3});
  inp.mesh = {1, 1, 3};
  const std::string none = captured([&] { ok = type_popu::bin_crossover(empty_parents, kids, inp, sub); });
  EXPECT_FALSE(ok);
  // The message names structure 1: the search stops at the first child that cannot be found.
  EXPECT_NE(none.find("Structure 1: no child found after 2000000 tries."), std::string::npos);
}

}  // namespace
