/*
 * Gathers the rows of the five stage-roads tables into one parameterised test, which runs each
 * row's search and checks the outcome it returns, and separately tests that no table is empty.
 */
#include "e2e/stage_roads.h"

#include <gtest/gtest.h>

#include <ostream>

namespace stage_roads {

// gtest finds this by argument-dependent lookup, so it must stay in Row's own namespace, not the
// unnamed one below.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

namespace {

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (auto* rows_of : {serial_split_rows, pwscf_rows, parallel_rows, surface_rows, property_rows})
    for (auto& r : rows_of()) rows.push_back(std::move(r));
  return rows;
}

class StageRoads : public testing::TestWithParam<Row> {};

TEST_P(StageRoads, TheSpoiledStageFailsItsOwnerNamed) {
  const Row& row = GetParam();
  const Outcome o = row.run();
  EXPECT_EQ(o.status, row.expect_status) << o.out;
  EXPECT_TRUE(o.spoiled_failed) << o.out;
  EXPECT_TRUE(o.others_recorded) << o.out;
  EXPECT_FALSE(o.later_stage_ran) << o.out;
  // Without a notice the loop below would check nothing and pass.
  ASSERT_FALSE(o.notices.empty()) << o.out;
  for (const std::string& notice : o.notices)
    for (const std::string& word : row.named) EXPECT_NE(notice.find(word), std::string::npos) << word << ": " << notice;
}

// gtest takes only unique names of letters, digits and underscores, hence Surface_DFTB for the
// code DFTB+.
INSTANTIATE_TEST_SUITE_P(Table, StageRoads, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// Every road has rows: a road whose table came back empty would leave its
// stages unjudged while the table still passed.
TEST(StageRoads, EveryRoadHasRows) {
  const struct {
    const char* road;
    std::vector<Row> (*rows)();
  } roads[] = {{"serial and split", serial_split_rows}, {"PWscf", pwscf_rows}, {"parallel", parallel_rows},
               {"surface", surface_rows},               {"property", property_rows}};
  for (const auto& r : roads) EXPECT_FALSE(r.rows().empty()) << r.road;
}

}  // namespace

}  // namespace stage_roads
