// The names a run clears in the run folder before it runs are the program's
// only where a file stands there: a folder of the user's at one of them (or
// anything else that is no file) refuses the start, naming it, before
// anything is written, on every road that clears such names: each code's
// member runs, split mode's collect, and the TCO and band-edge workflows'
// runs after the relaxation. The names are taken from the declarations. And
// what neither the program nor the code writes is never cleared: a hand
// run's PWscf listing, pwscf.out, stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/spoiled_codes.h"
#include "property/vasp_workflow.h"
#include "property/workflow_templates.h"
#include "relax/memberfiles.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using spoiled_codes::Code;
using testing_support::TempDir;

namespace {

using testing_support::kFakes;

// A road's search in its directory, and the declarations of the runs that
// clear names there before they run.
struct Row {
  std::string name;
  std::function<void(const TempDir&)> write;
  std::vector<const relax::MemberFiles*> runs;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The main keys a GAP fit or relaxation needs beside MLP_IMODE.
const char* const kGap =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nCommand = true\n"
    "rcut = 5.0\nsigma_atom = 0.4\nsigma_jitter = 1e-3\n";

std::string code_input(const Code& c, const char* extra) {
  return c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\nCommand = true\n" + extra;
}

// A serial search of code c in dir whose Command runs the code's stand-in
// (or the real program) through go.sh.
void write_serial_run(const TempDir& dir, const Code& c) {
  std::string input = code_input(c, "");
  input.replace(input.find("Command = true"), 14, "Command = sh go.sh");
  dir.write("input.dat", input);
  dir.write("go.sh", c.run + "\n");
  for (const auto& [name, text] : c.files(1)) dir.write(name, text);
}

std::vector<Row> rows() {
  std::vector<Row> v;
  for (const Code& c : spoiled_codes::codes()) {
    v.push_back({std::string(c.name) + "Serial",
                 [&c](const TempDir& dir) {
                   dir.write("input.dat", code_input(c, ""));
                   for (const auto& [name, text] : c.files(1)) dir.write(name, text);
                 },
                 {relax::member_files(c.icode)}});
    const auto* split = relax::member_files(c.icode, relax::MemberRoad::split);
    if (split && !c.split_job.empty())
      v.push_back({std::string(c.name) + "SplitCollect",
                   [&c](const TempDir& dir) {
                     dir.write("input.dat", code_input(c, "Split = T\n") + c.split_extra);
                     for (const auto& [name, text] : spoiled_codes::split_files(c)) dir.write(name, text);
                   },
                   {split}});
  }
  std::vector<const relax::MemberFiles*> tco = {relax::member_files(1)};
  for (const auto* f : vasp_workflow::tco_run_files()) tco.push_back(f);
  tco.push_back(&vasp_workflow::transport_run_files());
  v.push_back({"TcoStages",
               [](const TempDir& dir) {
                 dir.write("input.dat", spoiled_codes::workflow_input("Tco = T\nTcoType = 2\n"));
                 workflow_test::write_workflow_templates(kFakes, dir.path());
               },
               tco});
  v.push_back({"BandEdgeRun",
               [](const TempDir& dir) {
                 dir.write("input.dat", spoiled_codes::workflow_input("BandGapDesign = T\nTarBandGap = 1.5\n"));
                 workflow_test::write_workflow_templates(kFakes, dir.path());
               },
               {relax::member_files(1), &vasp_workflow::band_edge_run_files()}});
  return v;
}

// Every entry under `root`, each with a file's text.
std::set<std::string> entries(const fs::path& root) {
  std::set<std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(root)) s.insert(fs::relative(e.path(), root).string());
  return s;
}

class ClearedNames : public testing::TestWithParam<Row> {};

// A folder holding a file of the user's, at each name in turn: the start is
// refused, framed, naming it and what it is, the folder and its file are
// there as they were, and nothing was written (no results/, no helper
// script, no run lock).
TEST_P(ClearedNames, AFolderOfTheUsersAtOneRefusesTheStartAndStays) {
  const Row& row = GetParam();
  std::set<std::string> names;
  for (const auto* f : row.runs)
    for (const auto& n : relax::all_names(*f)) names.insert(n);
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    TempDir dir;
    row.write(dir);
    fs::remove(dir.path() / n);
    dir.write(n + "/kept.txt", "the user's file\n");
    const auto before = entries(dir.path());
    const auto r = testing_support::run_veltris_seeded(dir.path(), spoiled_codes::kSeed);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: '" + n + "' is a directory: "), std::string::npos) << r.out;
    EXPECT_EQ(dir.read(n + "/kept.txt"), "the user's file\n");
    EXPECT_EQ(entries(dir.path()), before) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ClearedNames, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// A link to a folder, a FIFO: no file either, refused alike; a file, or a
// link to one, at such a name is an earlier run's output and the run goes
// on (the members of a LAMMPS search run as ever).
TEST(ClearedNames, WhatIsNoFileIsRefusedAndAFileOrALinkToOneIsNot) {
  const Code& lammps = spoiled_codes::codes().back();
  ASSERT_EQ(lammps.icode, 9);
  const struct {
    const char* name;
    void (*put)(const TempDir&);
    const char* error;  // null: the run goes on
  } cases[] = {
      {"a link to a folder",
       [](const TempDir& dir) {
         dir.write("runs/kept.txt", "the user's file\n");
         fs::create_directory_symlink("runs", dir.path() / "relax.lammpstrj");
       },
       "ERROR: 'relax.lammpstrj' is a link to a directory (runs): "},
      {"a FIFO", [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir.path() / "log.lammps").c_str(), 0644), 0); },
       "ERROR: 'log.lammps' is a FIFO (named pipe), not a regular file: "},
      {"a link to a FIFO",
       [](const TempDir& dir) {
         ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
         fs::create_symlink("pipe", dir.path() / "data.lammps");
       },
       "ERROR: 'data.lammps' is a link to a FIFO (named pipe), not a regular file (pipe): "},
      {"a file", [](const TempDir& dir) { dir.write("log.lammps", "an earlier run's log\n"); }, nullptr},
      {"a link to a file",
       [](const TempDir& dir) {
         dir.write("runs/kept.txt", "the user's file\n");
         fs::create_symlink("runs/kept.txt", dir.path() / "relax.lammpstrj");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_serial_run(dir, lammps);
    c.put(dir);
    const auto r = testing_support::run_veltris_seeded(dir.path(), spoiled_codes::kSeed);
    if (c.error) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir.path() / "results")) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    }
    // What a link leads to is the user's, and stays.
    if (fs::exists(dir.path() / "runs")) {
      EXPECT_EQ(dir.read("runs/kept.txt"), "the user's file\n");
    }
  }
}

// The names the program writes in the run folder that no member's run
// clears: the parallel road's settings file and members' structures, the
// band-gap design's working files, the GAP fit's model and predictions and
// the GAP relaxation's structure. What no file can replace there (a folder,
// a FIFO, a link to a folder) refuses the start, naming it, before anything
// is written: no results/, job directory, helper script or POSCAR_<i>.
TEST(ClearedNames, WhatNoFileCanReplaceAtANameTheProgramWritesRefusesEveryRoadsStart) {
  const auto parallel = [](const TempDir& dir) {
    dir.write("input.dat", spoiled_codes::workflow_input("Parallel = T\nNumberOfParallel = 2\nKgrid = 0.12 0.06\n"));
    dir.write("machinefile", "n1\nn2\n");
    dir.write("INCAR_1", "SYSTEM = parallel\n");
    dir.write("POTCAR", "potcar\n");
  };
  const auto band_gap = [](const TempDir& dir) {
    dir.write("input.dat", spoiled_codes::workflow_input("BandGapDesign = T\nTarBandGap = 1.5\n"));
    workflow_test::write_workflow_templates(kFakes, dir.path());
  };
  // A GAP fit and a relaxation on a GAP model: input.dat alone, since the
  // refusal comes before any of their files is read.
  const auto gap_fit = [](const TempDir& dir) { dir.write("input.dat", std::string(kGap) + "MLP_IMODE = 2\n"); };
  const auto gap_relax = [](const TempDir& dir) { dir.write("input.dat", std::string(kGap) + "MLP_IMODE = 1\n"); };
  const struct {
    const char* name;
    void (*write)(const TempDir&);
    const char* kind;  // "folder", "fifo", "link"
    const char* error;
  } cases[] = {
      {"mpi_settings", +parallel, "folder", "ERROR: 'mpi_settings' is a directory: "},
      {"mpi_settings", +parallel, "link", "ERROR: 'mpi_settings' is a link to a directory (runs): "},
      {"POSCAR_2", +parallel, "fifo", "ERROR: 'POSCAR_2' is a FIFO (named pipe), not a regular file: "},
      {"DOS_fermi", +band_gap, "folder", "ERROR: 'DOS_fermi' is a directory: every member's band-edge run"},
      {"OUTCAR_4st", +band_gap, "folder", "ERROR: 'OUTCAR_4st' is a directory: every member's band-edge run"},
      {"gap_parameters", +gap_fit, "folder", "ERROR: 'gap_parameters' is a directory: a GAP fit (MLP_IMODE = 2)"},
      {"predicted.dat", +gap_fit, "link", "ERROR: 'predicted.dat' is a link to a directory (runs): a GAP test"},
      {"CONTCAR", +gap_relax, "fifo", "ERROR: 'CONTCAR' is a FIFO (named pipe), not a regular file: a relaxation on a GAP model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.kind);
    TempDir dir;
    c.write(dir);
    const std::string kind = c.kind;
    if (kind == "folder") dir.write(std::string(c.name) + "/kept.txt", "the user's file\n");
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo((dir.path() / c.name).c_str(), 0644), 0);
    }
    if (kind == "link") {
      dir.write("runs/kept.txt", "the user's file\n");
      fs::create_directory_symlink("runs", dir.path() / c.name);
    }
    const auto before = entries(dir.path());
    const auto r = testing_support::run_veltris_seeded(dir.path(), spoiled_codes::kSeed);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_EQ(entries(dir.path()), before) << r.out;
  }
}

// The band-gap design's relaxation and band-edge run go on from VASP's
// wavefunction and charge where a file of an earlier run stands: a link of
// the user's there is taken away before them (never what it leads to), so
// a code that writes them writes files of the run's own, not the user's.
TEST(ClearedNames, TheBandGapDesignWritesNothingThroughALinkAtAWavefunctionOrCharge) {
  TempDir outside;
  TempDir dir;
  dir.write("input.dat", spoiled_codes::workflow_input("BandGapDesign = T\nTarBandGap = 1.5\n", "sh go.sh"));
  workflow_test::write_workflow_templates(kFakes, dir.path());
  // Every VASP run writes its wavefunction and charge, as VASP does.
  dir.write("go.sh", "/usr/bin/python3 " + testing_support::sh_quote(kFakes + "/fake_vasp.py") +
                         "\nfor f in WAVECAR CHG CHGCAR; do echo run > $f; done\n");
  for (const char* f : {"WAVECAR", "CHG", "CHGCAR"}) {
    outside.write(f, std::string("the user's ") + f + "\n");
    fs::create_symlink(outside.path() / f, dir.path() / f);
  }
  const auto r = testing_support::run_veltris_seeded(dir.path(), spoiled_codes::kSeed);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* f : {"WAVECAR", "CHG", "CHGCAR"}) {
    EXPECT_EQ(outside.read(f), std::string("the user's ") + f + "\n") << f;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / f))) << f;
  }
}

// pw.x writes its listing where the Command sends it (out.pw); a listing of
// the user's own hand run beside it, pwscf.out, is neither the program's nor
// the code's, and is there after the search as it was.
TEST(ClearedNames, AHandRunsPwscfListingStays) {
  const Code& pwscf = spoiled_codes::codes()[3];
  ASSERT_EQ(pwscf.icode, 4);
  TempDir dir;
  write_serial_run(dir, pwscf);
  dir.write("pwscf.out", "the user's hand run of pw.x\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), spoiled_codes::kSeed);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("pwscf.out"), "the user's hand run of pw.x\n");
}

}  // namespace
