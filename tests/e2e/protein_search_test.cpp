// veltris.x in protein mode: framed input errors and the preparation phases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {
const char* const kInput =
    "NumberOfSpecies = 1\nNameOfAtoms = C\nNumberOfAtoms = 1\nPopSize = 4\nMaxStep = 1\nICode = 9\n"
    "Command = true\nLProtein = T\n";

testing_support::RunResult run_here(const fs::path& dir) {
  return run_command("cd " + sh_quote(dir) + " && PATH=" +
                     sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein") + ":/usr/bin:/bin VELTRIS_FAKE_FAST=1 " + veltris_word() + " 2>&1");
}
}  // namespace

TEST(ProteinSearch, BadSequencesStopWithAFramedErrorNamingTheFile) {
  struct Case {
    std::string seq, word;
  } cases[] = {{"MKTAYBIAK", "'B'"}, {std::string(201, 'A'), "201"}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("input.dat", kInput);
    dir.write("protein.seq", c.seq + "\n");
    const auto r = run_here(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'protein.seq'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.word), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "blast"));  // stopped before the search
  }
}

TEST(ProteinSearch, PreparationPhasesRunUpToAMissingTemplateModel) {
  TempDir dir;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  dir.write("input.dat", kInput);
  for (const auto& e : fs::directory_iterator(dir.path() / "PDB")) fs::remove(e.path());
  const auto r = run_here(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("PDB/"), std::string::npos) << r.out;
  for (const char* f : {"begin_stran", "begin", "score", "Score", "begintop", "dehidral_1", "frament", "frament2"})
    EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  EXPECT_FALSE(fs::exists(dir.path() / "diffsort"));
}

// Every program the run calls is looked for before the first one runs; all
// the missing ones are named together, each with what it is for.
TEST(ProteinSearch, MissingProgramsAreListedBeforeAnythingRuns) {
  TempDir dir;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  dir.write("input.dat", kInput);
  fs::create_directories(dir.path() / "bin");
  const fs::path fakes = VELTRIS_SOURCE_DIR "/tests/fakes/protein";
  fs::create_symlink("/usr/bin/blastpgp", dir.path() / "bin" / "blastpgp");
  fs::create_symlink(fakes / "runpsipred", dir.path() / "bin" / "runpsipred");
  auto run_with_path = [&](const std::string& path) {
    return run_command("cd " + sh_quote(dir.path()) + " && PATH=" + sh_quote(path) + " " + veltris_word() + " 2>&1");
  };
  const std::string bin = (dir.path() / "bin").string();

  // Scwrl4 alone is missing; distance.sh, run through sh, need not be executable.
  fs::permissions(dir.path() / "distance.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  auto r = run_with_path(bin);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'Scwrl4' (on PATH): the side chains"), std::string::npos) << r.out;
  for (const char* found : {"'blastpgp'", "'runpsipred'", "submit.sh", "distance.sh", "calRWplus"})
    EXPECT_EQ(r.out.find(found), std::string::npos) << found << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "blast"));

  // Nothing on PATH, and the user's scripts gone (one not executable).
  fs::remove(dir.path() / "calRWplus");
  fs::remove(dir.path() / "distance.sh");
  fs::permissions(dir.path() / "submit.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  fs::remove_all(dir.path() / "bin");
  fs::create_directories(dir.path() / "bin");
  r = run_with_path(bin);
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char* missing : {"'blastpgp' (on PATH): the profile search", "'runpsipred' (on PATH): the secondary",
                              "'Scwrl4' (on PATH)", "'./submit.sh' (executable, in the working directory): your job",
                              "'./calRWplus' (executable, in the working directory): the stage-two score",
                              "'distance.sh' (in the working directory, run with sh): your script"})
    EXPECT_NE(r.out.find(missing), std::string::npos) << missing << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "blast"));
}

// The template database is looked for at start together with the programs:
// every missing part is named before anything runs. The search database may
// also lie in a directory of BLASTDB, where the search tool finds it.
TEST(ProteinSearch, MissingTemplateDatabaseIsNamedBeforeAnythingRuns) {
  TempDir dir;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  dir.write("input.dat", kInput);
  // The search tool's files of AAA (AAA.phi and AAA.psi hold the template angles).
  std::vector<fs::path> search_files;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("AAA.p", 0) == 0 && name != "AAA.phi" && name != "AAA.psi") search_files.push_back(e.path());
  }
  ASSERT_FALSE(search_files.empty());
  fs::create_directories(dir.path() / "blastdb");
  for (const auto& f : search_files) fs::rename(f, dir.path() / "blastdb" / f.filename());
  fs::rename(dir.path() / "MTX", dir.path() / "MTX.away");

  auto r = run_here(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: missing template database: AAA, MTX/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'AAA': the database of the profile search"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'MTX/': the directory of the templates' profile matrices"), std::string::npos) << r.out;
  for (const char* there : {"'AAA.sec'", "'AAA.phi'", "'AAA.psi'", "'PDB/'", "programs"})
    EXPECT_EQ(r.out.find(there), std::string::npos) << there << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "blast"));

  // With BLASTDB naming the search database's directory the run goes on (up to
  // the template models, removed here so that it ends there).
  fs::rename(dir.path() / "MTX.away", dir.path() / "MTX");
  for (const auto& e : fs::directory_iterator(dir.path() / "PDB")) fs::remove(e.path());
  r = run_command("cd " + sh_quote(dir.path()) + " && BLASTDB=" + sh_quote(dir.path() / "blastdb") +
                  " PATH=" + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein") + ":/usr/bin:/bin VELTRIS_FAKE_FAST=1 " +
                  veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("template database"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PDB/"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "begintop"));
}

// Under a file-size limit the copy of the best template (the largest file the
// preparation writes) does not fit: the run stops with the framed error naming
// the copy, and no part of it is left behind to be read as the template.
TEST(ProteinSearch, AFileSizeLimitStopsTheRunNamingTheCopyItCutShort) {
  TempDir dir;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein/make_protein_db.py")).c_str()), 0);
  dir.write("input.dat", kInput);
  // The limit must lie above every file written before the copy (the helper
  // scripts among them) and below the template: remarks make the template
  // larger than any of them, whatever the scripts grow to.
  const std::string tpl = dir.read("PDB/1tplA.pdb");
  std::string remarks;
  while (remarks.size() < 150000) remarks += "REMARK 999 padding of the test template\n";
  dir.write("PDB/1tplA.pdb", remarks + tpl);
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=" +
                             sh_quote(VELTRIS_SOURCE_DIR "/tests/fakes/protein") +
                             ":/usr/bin:/bin VELTRIS_FAKE_FAST=1 prlimit --fsize=120000 " + veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot write template.pdb: File too large"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "template.pdb"));
  EXPECT_FALSE(fs::exists(dir.path() / "template.pdb.new"));
}
