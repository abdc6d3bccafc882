// Fresh run record and population for each test, in a scratch directory with results/.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "input/inputmodule.h"
#include "population/structmodule.h"

namespace poptest {

class PopulationTest : public ::testing::Test {
 protected:
  // The run record and the populations are namespace-level state that outlives a test, so they are
  // reset here. State of other modules, such as the psomodule lists, is not, and tests using it
  // clear it themselves.
  void SetUp() override {
    inputmodule::t_input_paras = inputmodule::input_paras_type{};
    structmodule::t_gstruct.clear();
    structmodule::t_pstruct.clear();
    structmodule::t_sstruct.clear();
    structmodule::vsc_struct.clear();
    structmodule::struc_type = 0;
    old_ = std::filesystem::current_path();
    // Process id and test name keep test processes running side by side out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("veltris_pop_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "results");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the scratch directory before deleting it, so the process is not left in a removed
    // working directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // A population of n one-atom members with the given energies (slot order).
  static void population(const std::vector<double>& energy) {
    auto& p = inputmodule::t_input_paras;
    p.pop_size = static_cast<int>(energy.size());
    p.number_of_species = 1;
    // Far from the energies used in the tests, so the stop test does not end a ranking unless a
    // test sets its own stop energy.
    p.stop_energy = 1.0e6;
    structmodule::t_gstruct.assign(energy.size(), struct_type{});
    structmodule::t_pstruct.assign(energy.size(), struct_type{});
    for (size_t i = 0; i < energy.size(); ++i) {
      struct_type& m = structmodule::t_pstruct[i];
      create_struct(1, 1, 1, m);
      m.type_num = {1};
      m.atomid = {0, 1};
      m.lat_matrix = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
      m.energy = energy[i];
    }
  }
  // A file that cannot be opened reads as an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path old_, dir_;
};

}  // namespace poptest
