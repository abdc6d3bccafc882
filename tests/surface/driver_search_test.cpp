// The surface search's own steps in process: ranking and renewal codes, the
// random population's choice of members and generators, the composition
// check, and the stop controls with their exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/random.h"
#include "driver_support.h"
#include "support/tempdir.h"
#include "surface/driver/opt_share.h"
#include "surface/driver/surface_search.h"
#include "surface/slab/type_surface.h"

namespace fs = std::filesystem;
using driver_testing::captured;
using testing_support::TempDir;
using type_popu::popu_type;

namespace {

type_input::input slab_input(int scheme) {
  type_input::input inp;
  inp.pop_size = 4;
  inp.surf_ele = {"Si"};
  inp.surf_cnt = {2};
  inp.surf_schid = {0, 0};
  inp.rand_scheme = scheme;
  inp.surface_thickness = 3.0;
  return inp;
}

// The status a call ends the process with, or -1 when it returns.
template <class F>
int stop_status(F&& f) {
  // -1 stands for a normal return, which keeps it apart from status 0, the one a .kill stop ends
  // with. Exceptions other than ProgramStop pass through and fail the test.
  try {
    f();
  } catch (const base::ProgramStop& s) {
    return s.status();
  }
  return -1;
}

}  // namespace

TEST(SurfaceSearch, RankingRenewsTheWorstAndEveryFailedMember) {
  const double fail = type_popu::kFailure, nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> fit;
    double ratio;
    int rand_num;
    std::string codes;  // next_gen_method per member
  };
  std::vector<double> forty;
  // 7 and 40 share no factor, so the values are 0 to 39, one of each, and a value equals its rank.
  // Ratio 0.4 renews 0.4 x 40 = 16 members, those with 24 and above.
  for (int i = 0; i < 40; ++i) forty.push_back(static_cast<double>((i * 7) % 40));  // distinct, shuffled
  std::string forty_codes;
  for (double f : forty) forty_codes += f < 24 ? 'P' : 'R';
  const std::vector<Case> cases = {
      {forty, 0.4, 16, forty_codes},
      {{3, 1, 2, 4}, 0.0, 1, "PPPR"},                        // the worst is always renewed
      {{3, 1, 2, 4}, 1.0, 4, "RRRR"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1.0 - 0.7, 4, "PPPPPPRRRR"},  // 10 x 0.30000000000000004 rounds up
      {{fail, 1, nan, 2}, 0.25, 1, "RPRP"},                 // more failures than RAND_NUM: all 'R'
      {{fail, fail, fail, fail}, 0.0, 1, "RRRR"},
  };
  for (const Case& c : cases) {
    type_input::input inp;
    inp.pop_size = static_cast<int>(c.fit.size());
    inp.random_ratio = c.ratio;
    popu_type node;
    type_popu::alloc_popu(node, inp.pop_size, inp.mesh);
    node.fit = c.fit;
    int n = 0;
    const std::string out = captured([&] { n = surface_search::rank_generation(node, inp); });
    // The returned number is RAND_NUM, which follows from the ratio and is at least 1 here, not
    // the count of 'R' codes: {fail, 1, nan, 2} at 0.25 returns 1 although two members are
    // renewed.
    EXPECT_EQ(n, c.rand_num);
    EXPECT_EQ(out, " RAND_NUM=" + std::to_string(c.rand_num) + "\n");
    std::string codes;
    for (size_t i = 0; i < c.fit.size(); ++i) {
      codes += node.next_gen_method[i];
      // A renewed member has structdone cleared, which marks it as still needing a structure,
      // while a kept one has it set.
      EXPECT_EQ(node.structdone[i], node.next_gen_method[i] == 'P');
    }
    EXPECT_EQ(codes, c.codes) << c.ratio;
  }
}

TEST(SurfaceSearch, RandomPopulationMakesOnlyMembersWithoutAStructure) {
  for (int scheme : {1, 4, 0}) {
    TempDir dir;
    base::seed_random(11 + static_cast<unsigned>(scheme));
    type_input::input inp = slab_input(scheme);
    type_subs::subs_type sub = driver_testing::substrate();
    std::unique_ptr<popu_type> head;
    popu_type* tail = nullptr;
    type_popu::add_1st_list(head, tail, inp);
    type_popu::init_popu(*tail, sub);
    // The first three members each have a different reason to be passed over: a structure, a
    // finished relaxation, and the code 'P'. Index 3 has none of these, and since names count from
    // 1 it appears as Structure-4 and 4.cif.
    tail->structdone[0] = true;
    tail->relaxdone[1] = true;
    tail->gen_method[2] = 'P';
    tail->gen_method[3] = 'U';
    const std::string out = captured([&] { type_popu::random_popu(*tail, sub, sub, sub, inp); });
    EXPECT_NE(out.find("Structure-4 generated.\n"), std::string::npos) << scheme << out;
    for (const char* other : {"Structure-1 ", "Structure-2 ", "Structure-3 "})
      EXPECT_EQ(out.find(other), std::string::npos) << scheme << other;
    EXPECT_TRUE(fs::exists("4.cif"));
    EXPECT_FALSE(fs::exists("1.cif") || fs::exists("2.cif") || fs::exists("3.cif"));
    EXPECT_TRUE(tail->structdone[3]);
    EXPECT_FALSE(tail->structdone[1] || tail->structdone[2]);
    const type_surface::surface& s = tail->pheno[3];
    ASSERT_EQ(s.pos.size(), 2u);
    bool ok = false;
    type_surface::discheck_surface_new(s, ok);
    EXPECT_TRUE(ok) << scheme;
    // inside the layer of SURFACE_THICKNESS above the substrate top (z 0.45, c 25)
    for (const auto& p : s.pos) {
      EXPECT_GE(p[2], 0.45 - 1e-9);
      // 3.0 / 25 is 0.12, so z may run from 0.45 to 0.57, with 1e-9 for rounding.
      EXPECT_LE(p[2], 0.45 + 3.0 / 25 + 1e-9);
    }
    ASSERT_EQ(s.vel.size(), 2u);
    EXPECT_TRUE(s.vel[0][0] != 0.0 || s.vel[0][1] != 0.0 || s.vel[0][2] != 0.0);
  }
}

TEST(SurfaceSearch, VaryStoichiometryNeedsAGeneratorWithoutFixedComposition) {
  for (int scheme : {1, 2, 3, 4}) {
    type_input::input inp = slab_input(scheme);
    inp.vary_stoichiometry = true;
    testing_support::CoutCapture quiet;
    // Schemes 1 and 2 are refused with status 1 when the composition may vary, while 3 and 4
    // return. With the switch off, the same four schemes pass.
    EXPECT_EQ(stop_status([&] { type_popu::check_generator_composition(inp); }), scheme <= 2 ? 1 : -1) << scheme;
    inp.vary_stoichiometry = false;
    EXPECT_EQ(stop_status([&] { type_popu::check_generator_composition(inp); }), -1);
  }
}

TEST(SurfaceSearch, StopControlsEndWithTheirStatus) {
  TempDir dir;
  // opt_share is global state, so it is reset at both ends and between the two stops to keep
  // leftovers from steering later checks.
  opt_share::reset();
  opt_share::workdir = dir.path().string();
  opt_share::inp.max_iteration = 1;
  EXPECT_FALSE(opt_share::check_stop());  // nothing evaluated yet
  opt_share::iteration = 1;
  EXPECT_TRUE(opt_share::check_stop());
  opt_share::inp.max_iteration = 0;  // the loop still evaluates one generation first
  EXPECT_TRUE(opt_share::check_stop());
  opt_share::inp.max_iteration = 3;
  EXPECT_FALSE(opt_share::check_stop());

  EXPECT_EQ(stop_status([] { EXPECT_EQ(captured([] { opt_share::check_kill(); }), ""); }), -1);
  dir.write(".kill", "");
  std::string out;
  // Capture is opened outside stop_status because check_kill leaves by an exception, which would
  // skip the reading of a capture opened inside.
  testing::internal::CaptureStdout();
  const int killed = stop_status([] { opt_share::check_kill(); });
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(killed, 0);
  EXPECT_EQ(out.rfind("Optimization killed by signal .kill\n\nDestroy list, deallocate memories.\nDONE.\nJob ended at ", 0),
            0u)
      << out;
  // The signal file has to be gone, or the next run in this directory would stop at its first
  // check.
  EXPECT_FALSE(fs::exists(dir.path() / ".kill"));
  EXPECT_TRUE(opt_share::closed);

  opt_share::reset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(stop_status([] { cleanup_stop(1); }), 1);
  out = testing::internal::GetCapturedStdout();
  // cleanup_stop prints the same closing lines that follow the kill message above. Comparing just
  // the start leaves out the time at the end.
  EXPECT_EQ(out.rfind("\nDestroy list, deallocate memories.\nDONE.\nJob ended at ", 0), 0u) << out;
  opt_share::reset();
}
