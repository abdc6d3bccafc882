// The stage templates of the band-edge and TCO workflows that a test's search
// puts in its directory, written alike wherever a test runs either workflow.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace workflow_test {

// INCAR_1 and every workflow stage's INCAR in `dir` (by default the current
// directory), with BoltzTraP's definition and the BoltzTraP stand-in from
// `fakes`.
inline void write_workflow_templates(const std::string& fakes, const std::filesystem::path& dir = ".") {
  std::ofstream(dir / "INCAR_1") << "FAKE = ok\n";
  std::ofstream(dir / "INCAR_META") << "STAGE = META\nGAP = 2.0\n";
  std::ofstream(dir / "INCAR_scf") << "STAGE = scf\nGAP = 2.0\n";
  std::ofstream(dir / "INCAR_low") << "STAGE = low\n";
  std::ofstream(dir / "INCAR_HSE") << "STAGE = HSE\n";
  std::ofstream(dir / "INCAR_pro") << "STAGE = pro\nSYMBOLS = Si\nPLAN = 1.5\n";
  std::ofstream(dir / "BoltzTrap_vasp.def") << "MASS = 0.35\n";
  std::filesystem::copy_file(fakes + "/fake_boltztrap.py", dir / "Boltz_vasp");
}

}  // namespace workflow_test
