// The generation list of the surface search and the personal and global bests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "surface/driver_support.h"
#include "surface/driver/type_popu.h"

namespace {

using type_popu::popu_type;
using driver_testing::substrate;


TEST(SurfacePopulation, ListIsMadeResetShortenedAndReleased) {
  type_input::input inp;
  inp.pop_size = 3;
  inp.mesh = {2, 2, 1};
  auto sub = substrate();
  sub.shift_x = 0.25;
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  ASSERT_EQ(tail, head.get());
  EXPECT_EQ(tail->generation, 1);
  type_popu::init_popu(*tail, sub);
  EXPECT_EQ(tail->gene[2], (std::vector<std::string>(4, "0")));
  EXPECT_EQ(tail->gen_method, (std::vector<char>(3, 'U')));
  EXPECT_EQ(tail->pheno[1].sub_ele, sub.subele);
  EXPECT_EQ(tail->pheno[1].lat_matrix, sub.subs_lat);
  EXPECT_DOUBLE_EQ(tail->pheno[1].shift_x, 0.25);
  EXPECT_TRUE(tail->pheno[1].ele.empty());

  type_popu::add_list(tail, inp, 1);
  type_popu::add_list(tail, inp, 2);
  EXPECT_EQ(tail->generation, 3);
  EXPECT_EQ(head->next->next.get(), tail);
  type_popu::popup_tail(head, tail);
  EXPECT_EQ(tail->generation, 2);
  EXPECT_EQ(tail, head->next.get());
  EXPECT_EQ(tail->next, nullptr);
  // add_list numbers from the value it is given, whatever the tail's number.
  type_popu::add_list(tail, inp, 7);
  EXPECT_EQ(tail->generation, 8);

  // Sizing again replaces the arrays; sizes of zero or a mesh without cells give empty rows.
  type_popu::alloc_popu(*tail, 0, {0, 4, 4});
  EXPECT_TRUE(tail->fit.empty() && tail->pheno.empty());
  type_popu::alloc_popu(*tail, 2, {0, 4, 4});
  EXPECT_EQ(tail->gene.size(), 2u);
  EXPECT_TRUE(tail->gene[0].empty());

  testing::internal::CaptureStdout();
  type_popu::destruct_list(head);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Destroy list, deallocate memories.\n");
  EXPECT_EQ(head, nullptr);
  testing::internal::CaptureStdout();
  type_popu::destruct_list(head);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Destroy list, deallocate memories.\n");

  // A one-node list keeps its node as head and tail, arrays released.
  type_popu::add_1st_list(head, tail, inp);
  type_popu::popup_tail(head, tail);
  EXPECT_EQ(tail, head.get());
  EXPECT_TRUE(tail->fit.empty());
}

// Fitness per generation (rows) and member (columns); NaN marks a member that
// was not relaxed (relaxdone false).
std::unique_ptr<popu_type> history(const std::vector<std::vector<double>>& fits, popu_type*& tail) {
  type_input::input inp;
  inp.pop_size = static_cast<int>(fits[0].size());
  std::unique_ptr<popu_type> head;
  type_popu::add_1st_list(head, tail, inp);
  for (size_t g = 0; g < fits.size(); ++g) {
    if (g > 0) type_popu::add_list(tail, inp, static_cast<int>(g));
    for (size_t j = 0; j < fits[g].size(); ++j) {
      tail->fit[j] = std::isnan(fits[g][j]) ? 0.0 : fits[g][j];
      tail->relaxdone[j] = !std::isnan(fits[g][j]);
    }
  }
  // the node just appended by the update step: reset, fitness 0, not relaxed
  type_popu::add_list(tail, inp, static_cast<int>(fits.size()));
  return head;
}

TEST(SurfacePopulation, BestsSearchOnlyScoredMembers) {
  const double F = 610612509.0, U = std::nan(""), inf = std::numeric_limits<double>::infinity();
  popu_type* tail = nullptr;
  auto head = history({{-5.0, -5.0, F, 2.0, U},    //
                       {-6.0, -7.0, F, 3.0, -1.0},  //
                       {-4.0, -7.0, U, inf, -9.0}},
                      tail);
  const popu_type* g1 = head.get();
  const popu_type* g2 = g1->next.get();
  const popu_type* g3 = g2->next.get();
  popu_type* best = nullptr;
  type_popu::point_pbest(head.get(), tail, best, 0);
  EXPECT_EQ(best, g2);
  type_popu::point_pbest(head.get(), tail, best, 1);
  EXPECT_EQ(best, g2);  // ties keep the earlier generation
  type_popu::point_pbest(head.get(), tail, best, 2);
  EXPECT_EQ(best, nullptr);  // failed or unrelaxed everywhere: no best at all
  type_popu::point_pbest(head.get(), tail, best, 3);
  EXPECT_EQ(best, g1);  // positive fitness still beats the fresh node's 0.0; infinity never counts
  type_popu::point_pbest(head.get(), g2, best, 4);
  EXPECT_EQ(best, g2);  // the walk stops at the given node
  int gidx = -1;
  type_popu::point_gbest(head.get(), tail, best, gidx);
  EXPECT_EQ(best, g3);
  EXPECT_EQ(gidx, 4);
  type_popu::point_gbest(head.get(), g2, best, gidx);
  EXPECT_EQ(best, g2);
  EXPECT_EQ(gidx, 1);

  // Equal lowest values: the earlier generation, then the lower index.
  auto tie = history({{-1.0, -12.5, -3.0, -12.5}, {-12.5, -2.0, -12.5, 0.0}}, tail);
  type_popu::point_gbest(tie.get(), tail, best, gidx);
  EXPECT_EQ(best, tie.get());
  EXPECT_EQ(gidx, 1);

  // Every member failed: no global best, so no swarm move can be led by one.
  auto failed = history({{F, F}, {F, U}}, tail);
  type_popu::point_gbest(failed.get(), tail, best, gidx);
  EXPECT_EQ(best, nullptr);
  EXPECT_EQ(gidx, -1);
}

TEST(SurfacePopulation, MembersWithoutAStructureAreMadeAtRandom) {
  type_input::input inp;
  inp.pop_size = 4;
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  tail->gen_method = {'P', 'P', 'U', 'P'};
  tail->structdone = {true, false, false, false};
  tail->relaxdone = {false, false, false, true};
  type_popu::settle_gen_method(*tail);
  EXPECT_EQ(tail->gen_method, (std::vector<char>{'P', 'R', 'R', 'P'}));
}

}  // namespace
