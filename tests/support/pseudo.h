// Debian's silicon pseudopotential (quantum-espresso-data, gzipped or not)
// placed in a directory as Si.pz-vbc.UPF for the PWscf tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/quoting.h"

namespace testing_support {

inline bool put_si_pseudo(const std::filesystem::path& dir) {
  const std::string pseudo = "/usr/share/espresso/pseudo/Si.pz-vbc.UPF";
  const std::filesystem::path target = dir / "Si.pz-vbc.UPF";
  if (std::filesystem::exists(pseudo + ".gz"))
    return std::system(("gzip -dc " + pseudo + ".gz > " + sh_quote(target)).c_str()) == 0;
  std::error_code ec;
  std::filesystem::copy_file(pseudo, target, ec);
  return !ec;
}

}  // namespace testing_support
