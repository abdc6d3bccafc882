// The single-slot result update and the geometry routines of the mode:
// Cartesian to fractional, the 3 x 3 inverse and the image distance check.
#include <cmath>
#include <filesystem>

#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "relax/resultfiles.h"
#include "spacegroup/image_checker.h"
#include "transition/resultblock.h"
#include "transition/transtatemodule.h"

namespace fs = std::filesystem;

namespace transtatemodule {

void updatets(int step, int slot) {
  const int n = num_neb;
  relax::remove_files({"update"});
  // The end states keep the first path's results: the first pass saves them,
  // every other end state takes them back.
  if (step == 1 && slot == 1) {
    base::copy_if_there("OUTCAR", "OUTCAR_m1");
  } else if (step == 1 && slot == n) {
    base::copy_if_there("OUTCAR", "OUTCAR_m2");
  } else if (slot % n == 1) {
    relax::copy_file("OUTCAR_m1", "OUTCAR");
  } else if (slot % n == 0) {
    relax::copy_file("OUTCAR_m2", "OUTCAR");
  }
  // The block is put together by the program and written through the
  // checked writer: a full disk stops the run instead of leaving a cut block
  // to be read as the slot's result.
  // A script that failed fails the slot, with its notice.
  const auto energy = relax::member_script_output("getenergy.py");
  const auto forces = energy ? relax::member_script_output("getforce.py") : std::nullopt;
  const std::string text =
      energy.value_or("") + base::read_file_if_there("CONTCAR_PSO").value_or("") + forces.value_or("");
  base::write_file_checked("update", text);
  const auto lines = textio::split_lines(textio::without_bom(text));
  ResultBlock b;
  const bool ok = energy && forces && parse_result_block(lines, 0, lines.size(), b);
  store_result(slot - 1, ok ? &b : nullptr);
}

bool brinv(const base::Mat3& a, base::Mat3& b) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // A singular cell has no inverse; say so instead of returning infinities.
  if (!(std::fabs(det) > 1e-12)) return false;
  base::Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      // The cyclic minor carries the cofactor's sign.
      c[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  b = c;
  return true;
}

void car2cry(std::vector<base::Vec3>& tau, const base::Mat3& lat, std::vector<base::Vec3>& pos_old, int n) {
  if (n < 1) return;
  base::Mat3 inv{};
  if (!brinv(lat, inv)) return;
  for (int k = 0; k < n; ++k) {
    const base::Vec3 x = tau[static_cast<size_t>(k)];
    base::Vec3 f{};
    for (int j = 0; j < 3; ++j) f[j] = inv[0][j] * x[0] + inv[1][j] * x[1] + inv[2][j] * x[2];
    tau[static_cast<size_t>(k)] = f;
  }
  int counted = 0;
  for (int c : inputmodule::t_input_paras.number_elements) counted += c;
  const int m = std::min(counted, n);
  if (pos_old.size() < static_cast<size_t>(m)) pos_old.resize(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) pos_old[static_cast<size_t>(k)] = tau[static_cast<size_t>(k)];
}

void dist(const base::Mat3& m, int n, bool& ok) {
  const auto& p = inputmodule::t_input_paras;
  std::vector<base::Vec3> f;
  for (int g = 0; g < p.number_of_species; ++g)
    for (int j = 0; j < p.number_elements[static_cast<size_t>(g)] && static_cast<int>(f.size()) < n; ++j)
      f.push_back(tau_ts(g, j));
  if (f.empty()) return;
  // The pair distance is the shortest over every periodic image of the cell.
  const spgmodule::ImageChecker images(base::transpose(m));
  const double dmin = static_cast<double>(0.8f);
  ok = true;
  for (size_t a = 0; a < f.size(); ++a)
    for (size_t b = a + 1; b < f.size(); ++b)
      if (images.too_close(base::operator-(f[b], f[a]), dmin, false)) {
        ok = false;
        return;
      }
}

}  // namespace transtatemodule
