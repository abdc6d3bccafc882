// What an earlier release (b259e0d, from before the helper scripts ended
// with the program's line and before the job and NEB folders held a mark)
// left in a run folder: its 24 helper scripts byte for byte, as its writer
// wrote them, and a job directory and a NEB folder as it filled them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "support/quoting.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace testing_support {

// The scripts, made by
//   tools/gen_earlier_scripts_table.py --texts b259e0d DIR
//   tar -C DIR -cJf tests/fixtures/relax/earlier/b259e0d_scripts.tar.xz .
inline const std::string kEarlierScripts =
    std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/earlier/b259e0d_scripts.tar.xz";

// Writes the earlier release's helper scripts into `dir`.
inline void write_earlier_scripts(const TempDir& dir) {
  const auto r = run_command("tar -xJf " + sh_quote(kEarlierScripts) + " -C " + sh_quote(dir.path()) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
}

// A job directory caldir<n> as the earlier release's mpi.py left it after a
// member ran there: the host share, POTCAR and the job script it copied in,
// the members dealt to it, a stage's inputs, the VASP job's outputs, the
// conversion and the directory's records.
inline void write_earlier_job_directory(const TempDir& dir, const std::string& d) {
  for (const char* f : {"snodefile", "POTCAR", "submit.sh", "POSCAR_1", "POSCAR_3", "POSCAR", "INCAR", "KPOINTS",
                        "OUTCAR", "CONTCAR", "OSZICAR", "WAVECAR", "vasprun.xml", "CONTCAR_PSO", "ini", "opt"})
    dir.write(d + "/" + f, std::string("earlier ") + f + "\n");
}

// nebcal/ as the earlier release's search left it after a path: the end
// states, POTCAR, the job script and INCAR it copied in, the image folders
// nebmake.pl made, and what the NEB job left.
inline void write_earlier_neb_folder(const TempDir& dir, int images) {
  for (const char* f : {"IS", "FS", "POTCAR", "submit.sh", "INCAR", "vasprun.xml"})
    dir.write(std::string("nebcal/") + f, std::string("earlier ") + f + "\n");
  for (int k = 0; k <= images + 1; ++k) {
    const std::string d = std::string("nebcal/0") + std::to_string(k) + "/";
    dir.write(d + "POSCAR", "earlier POSCAR\n");
    if (k > 0 && k <= images)
      for (const char* f : {"OUTCAR", "CONTCAR", "OSZICAR"}) dir.write(d + f, std::string("earlier ") + f + "\n");
  }
}

}  // namespace testing_support
