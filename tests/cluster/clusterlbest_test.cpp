// The cluster local-best list: the choice in generation 1, the best copies,
// the list file written and read back, and files that must be refused.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fatal.h"
#include "cluster/cluster_fixture.h"
#include "cluster/clusterlbest.h"

using base::Vec3;
using clustertest::bipyramid;
using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_pstruct;
using structmodule::t_sstruct;

namespace {

class LocalBest : public clustertest::ClusterRun {
 protected:
  // pop members, all the bipyramid, with the given energies and equal fingerprints.
  void population(const std::vector<double>& energies, int lbest) {
    run({7}, 1.0, static_cast<int>(energies.size()), lbest);
    for (size_t e = 0; e < energies.size(); ++e) {
      place(t_pstruct[e], bipyramid(1.0 + 0.01 * e));
      t_pstruct[e].energy = energies[e];
      t_pstruct[e].simf1.resize(11, 1, 1, 0.0);
    }
  }
  std::vector<double> list_energies() const {
    std::vector<double> e;
    for (int k = 0; k < pso_num[0]; ++k) e.push_back(pso_struct(0, k).energy);
    return e;
  }
};

}  // namespace

TEST_F(LocalBest, SelectionPassesLowerTheGapUntilTheListIsFull) {
  // Equal fingerprints: passes 1 to 25 keep only the lowest; pass 26 fills with sorted 1, 1, 2, 3.
  population({-1.0, -4.0, -2.0, -3.0, -0.5}, 4);
  buildpsodataclu(1, 5, {});
  EXPECT_EQ(list_energies(), (std::vector<double>{-4.0, -4.0, -3.0, -2.0}));
  EXPECT_NEAR(psomodule::lgap, -0.00999999419, 1e-9);
  // d = sqrt(0.05) between the two members: rejected by pass 27 (0.2300), accepted by pass 28 (0.2200).
  population({-3.0, -2.0}, 2);
  for (int l = 2; l < 11; l += 2) t_pstruct[0].simf1(l, 0, 0) = 0.1;
  buildpsodataclu(1, 2, {});
  EXPECT_EQ(list_energies(), (std::vector<double>{-3.0, -2.0}));
  EXPECT_NEAR(psomodule::lgap, 0.22, 1e-6);
  // Entries 1, 2, 4, 6, 8 and 10 of a fingerprint never count.
  population({-3.0, -2.0}, 2);
  for (int l = 1; l < 11; l += 2) t_pstruct[0].simf1(l, 0, 0) = 9.0;
  t_pstruct[0].simf1(0, 0, 0) = 9.0;
  buildpsodataclu(1, 2, {});
  EXPECT_EQ(list_energies(), (std::vector<double>{-3.0, -3.0}));
  // NumberOfLbest 1: the lowest cluster, no pass.
  population({-1.0, -2.0}, 1);
  buildpsodataclu(1, 2, {});
  EXPECT_EQ(list_energies(), (std::vector<double>{-2.0}));
  EXPECT_EQ(psomodule::lgap, 1.0);
}

TEST_F(LocalBest, FailedMembersNeverEnterAndAListThatCannotFillKeepsWhatItFound) {
  population({failure_value, -2.0, std::nan(""), -1.0}, 4);
  t_pstruct[3].simf1(2, 0, 0) = 3.0;  // far from the other usable member
  buildpsodataclu(1, 4, {});
  EXPECT_EQ(list_energies(), (std::vector<double>{-2.0, -2.0, -1.0}));
  for (int k = 0; k < pso_num[0]; ++k) EXPECT_LT(pso_struct(0, k).energy, 0.0);
  // Every member failed: an empty list, and the file says so.
  population({failure_value, failure_value}, 2);
  buildpsodataclu(1, 2, {});
  EXPECT_EQ(pso_num[0], 0);
  EXPECT_FALSE(cluster::best_copy_filled(0));
}

TEST_F(LocalBest, BestCopiesKeepTheLowestUsableClusterOfEachSlot) {
  population({-1.0, failure_value}, 1);
  buildpsodataclu(1, 2, {});
  EXPECT_TRUE(cluster::best_copy_filled(0));
  EXPECT_FALSE(cluster::best_copy_filled(1));
  const auto first_pos = t_sstruct[0].pos;
  // Generation 2: an equal energy keeps the copy, a lower one replaces it; the
  // list is not chosen again, even for a cluster below every entry.
  place(t_pstruct[0], bipyramid(1.2));
  buildpsodataclu(2, 2, {});
  EXPECT_EQ(t_sstruct[0].pos, first_pos);
  t_pstruct[0].energy = -5.0;
  t_pstruct[1].energy = -0.5;
  buildpsodataclu(2, 2, {});
  EXPECT_EQ(t_sstruct[0].energy, -5.0);
  EXPECT_NE(t_sstruct[0].pos, first_pos);
  EXPECT_TRUE(cluster::best_copy_filled(1));
  EXPECT_EQ(t_sstruct[1].energy, -0.5);
  EXPECT_EQ(list_energies(), (std::vector<double>{-1.0}));
  // A run resumed at a later generation holds no copies: the first usable relaxed member fills them.
  cluster::reset_best_copies();
  t_pstruct[0].energy = 3.0;
  buildpsodataclu(4, 2, {});
  EXPECT_TRUE(cluster::best_copy_filled(0));
  EXPECT_EQ(t_sstruct[0].energy, 3.0);
}

TEST_F(LocalBest, FileRoundTripAndARestartOnAShorterList) {
  // Two species: each entry ends with four fingerprint records.
  run({3, 4}, 1.0, 4, 4);
  for (int e = 0; e < 4; ++e) {
    place(t_pstruct[e], bipyramid(1.0 + 0.1 * e));
    t_pstruct[e].energy = -1.0 - e / 3.0;
    for (double& f : t_pstruct[e].simf1.data) f += e;  // far apart
  }
  buildpsodataclu(1, 4, {});
  ASSERT_EQ(pso_num[0], 4);
  std::vector<pso_struct_type> before;
  for (int k = 0; k < 4; ++k) before.push_back(pso_struct(0, k));
  std::ifstream in("results/Local_Structure_List.dat");
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_EQ(lines, 1 + 4 * (1 + 1 + 3 + 7 + 4));
  for (int k = 0; k < 4; ++k) pso_struct(0, k) = pso_struct_type{};
  pso_num[0] = 0;
  readdataclu();
  ASSERT_EQ(pso_num[0], 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pso_struct(0, k).energy, before[k].energy);
    EXPECT_EQ(pso_struct(0, k).natom, 7);
    EXPECT_EQ(pso_struct(0, k).lat_matrix, before[k].lat_matrix);
    EXPECT_EQ(pso_struct(0, k).pos, before[k].pos);
    EXPECT_EQ(pso_struct(0, k).simf1, before[k].simf1);
  }
  // A file of three clusters read by a run whose input asks for four: three from here on.
  pso_num[0] = 3;
  cluster::savepsodataclu();
  pso_num[0] = 4;
  readdataclu();
  EXPECT_EQ(pso_num[0], 3);
  EXPECT_EQ(inputmodule::t_input_paras.number_of_lbest, 3);
  // No file: nothing changes.
  std::filesystem::remove("results/Local_Structure_List.dat");
  readdataclu();
  EXPECT_EQ(pso_num[0], 3);
}

TEST_F(LocalBest, BrokenListFilesStopTheRunNamingTheFileAndLeaveTheListAlone) {
  population({-1.0, -2.0}, 2);
  for (int l = 2; l < 11; l += 2) t_pstruct[0].simf1(l, 0, 0) = 1.0;
  buildpsodataclu(1, 2, {});
  ASSERT_EQ(pso_num[0], 2);
  std::ifstream in("results/Local_Structure_List.dat");
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t second_line = good.find('\n') + 1;
  const std::string after_energy = good.substr(good.find('\n', second_line) + 1);
  struct Bad {
    const char* what;
    std::string text;
  };
  const std::vector<Bad> bad = {
      {"short", good.substr(0, good.size() / 2)},
      {"garbled", good.substr(0, second_line) + " minus-two\n" + after_energy},
      {"count beyond the list", "9" + good.substr(good.find('\n'))},
      {"atom count beyond the cluster", good.substr(0, good.find('\n', second_line) + 1) + " 8\n" +
                                            after_energy.substr(after_energy.find('\n') + 1)},
      {"not a number", good.substr(0, second_line) + " nan\n" + after_energy},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::ofstream("results/Local_Structure_List.dat") << b.text;
    try {
      readdataclu();
      ADD_FAILURE() << "read";
    } catch (const base::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), 1);
      EXPECT_NE(stop.text().find("results/Local_Structure_List.dat"), std::string::npos) << stop.text();
    }
    EXPECT_EQ(pso_num[0], 2);
    EXPECT_EQ(pso_struct(0, 0).energy, -2.0);
    EXPECT_EQ(inputmodule::t_input_paras.number_of_lbest, 2);
  }
}
