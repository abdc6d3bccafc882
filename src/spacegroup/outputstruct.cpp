/*
 * Builds the whole structure text in memory, writes it to the working directory, then runs a
 * Python converter on that file, so the write must come first.
 */
#include "spacegroup/outputstruct.h"

#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"

void outputstruct(int nsp, std::span<const int> counts, int natom, const base::Mat3& lat,
                  std::span<const base::Vec3> pos) {
  {
    std::ostringstream out;
    // Scale factor 1: the rows below are the cell vectors at full length.
    out << "VELTRIS_test\n" << textio::free_real(1.0) << "\n";
    for (int i = 0; i < 3; ++i)
      out << textio::free_real(lat[i][0]) << textio::free_real(lat[i][1])
          << textio::free_real(lat[i][2]) << "\n";
    out << " Al O\n";
    for (int k = 0; k < nsp; ++k) out << textio::free_int(counts[static_cast<size_t>(k)]);
    out << "\nDirect\n";
    // Positions go out as fractions, not wrapped into the cell; pos needs at least natom entries.
    for (int i = 0; i < natom; ++i) {
      for (int c = 0; c < 3; ++c) out << textio::fmt_f_fit(pos[static_cast<size_t>(i)][c], 12, 7) << "  ";
      out << "\n";
    }
    base::write_file_checked("POSCAR", out.str());
  }
  // The relative path resolves only from two levels below the directory holding Tools.
  base::run_helper_script("v2lammps.py",
                          base::python_command(base::ScriptImports::installed) + " ../../Tools/v2lammps.py POSCAR",
                          {.at = "../../Tools/v2lammps.py"});
}
