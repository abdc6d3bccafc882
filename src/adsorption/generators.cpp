// Adsorption candidates: adsorbates on random sites or a symmetric pattern
// (style 1) or on the adsorption points of SUB.dat (style 2), distance-checked,
// expanded into atoms and stored as population records.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "adsorption/adsorption.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/signals.h"
#include "base/textio.h"
#include "input/adsor_info.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

using base::Mat3;
using base::Vec3;

namespace adsorption {

namespace {

// Symmetric candidates of style 1 before the random road; patterns matched to
// the points of style 2 per face, lower-face matches per cycle, cycles.
constexpr int kSymmetricTries = 11;
constexpr int kPatternMatches = 51;
constexpr int kLowerMatches = 501;
constexpr int kCycles = 11;
// A point choice is made greedily, so early picks can block later adsorbates; this bounds how
// often it starts again from empty.
constexpr int kPointRestarts = 20000;

// The absolute value of the in-plane determinant makes the area independent of the order of the
// two plane vectors.
double slab_area() {
  const Mat3& s = adsor_info::slatmatrix;
  return std::fabs(s[0][0] * s[1][1] - s[1][0] * s[0][1]);
}

int face_sum(int face) {
  int n = 0;
  for (int t = 0; t < adsor_info::natomtyp; ++t) n += adsor_info::sidatom(face, t);
  return n;
}

// Here face 0 is the upper side and face 1 the lower one, whereas gen_adatom_pos numbers the same
// faces 1 and 2.
std::vector<int> face_counts(int face) {
  std::vector<int> c(adsor_info::natomtyp);
  for (int t = 0; t < adsor_info::natomtyp; ++t) c[t] = adsor_info::sidatom(face, t);
  return c;
}

// Member i's records from the adsorbate sites.
void store_member(int i, const std::vector<Vec3>& sites) {
  using namespace adsor_info;
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  int m = 0;
  for (int k = 0; k < nsp; ++k) m += p.number_elements[k];
  std::vector<Vec3> pos_new(m, Vec3{});
  // No mode is passed, so molecules keep their template orientation.
  mol2atom_ad(sites, pos_new);
  const int nfu = std::max(1, p.formula_choices);
  struct_type& g = structmodule::t_gstruct[i];
  create_struct(nsp, m, nfu, g);
  create_struct(nsp, m, nfu, structmodule::t_pstruct[i]);
  g.pos = pos_new;
  for (int k = 0; k < nsp; ++k) g.type_num[k] = p.number_elements[k];
  // The offsets are running sums, so counts of 32 and 4 give 0, 32, 36, and species k owns the
  // atoms from atomid[k] up to but not including atomid[k + 1].
  g.atomid[0] = 0;
  for (int k = 0; k < nsp; ++k) g.atomid[k + 1] = g.atomid[k] + g.type_num[k];
  for (int k = 0, a = 0; k < nsp; ++k)
    for (int c = 0; c < g.type_num[k]; ++c) g.atomictype[a++] = p.element_index[k];
  g.lat_matrix = slatmatrix;
  // Area times the z component of c is the cell volume as long as the two plane vectors have no z
  // component.
  g.cell_volume = slab_area() * slatmatrix[2][2];
  std::fill(g.v.begin(), g.v.end(), Vec3{});
  // Later generations renew the member with a fresh structure of its style.
  g.gen_code = gen_adsorption_random;
  // The t_pstruct record receives only the species bookkeeping here; positions and lattice go to
  // t_gstruct.
  structmodule::t_pstruct[i].num_species = nsp;
  structmodule::t_pstruct[i].type_num = g.type_num;
  structmodule::t_pstruct[i].atomid = g.atomid;
  structmodule::t_pstruct[i].atomictype = g.atomictype;
}

}  // namespace

void draw_counts() {
  using namespace adsor_info;
  raatom.assign(natomtyp, 0);
  for (int t = 0; t < natomtyp; ++t) {
    // The range includes both ends, so limits of 2 and 4 give a width of 3; a draw of 0.5 then
    // yields 2 + floor(1.5) = 3.
    const int w = adatom(1, t) - adatom(0, t) + 1;
    const double u = base::random_uniform();
    raatom[t] = adatom(0, t) + static_cast<int>(std::floor(u * w));
    if (!bosi) continue;
    // With a fixed count the stored split between the faces rules and the total is taken from it.
    if (w == 1) {
      raatom[t] = sidatom(0, t) + sidatom(1, t);
    } else {
      // Integer division gives the lower face the odd adsorbate: 5 become 2 above and 3 below.
      sidatom(0, t) = raatom[t] / 2;
      sidatom(1, t) = raatom[t] - sidatom(0, t);
    }
  }
}

void slab_heights(const std::vector<Vec3>& sub_pos, double& z_bot, double& z_top) {
  z_bot = z_top = 0.0;
  if (sub_pos.empty()) return;
  std::vector<double> z(sub_pos.size());
  // Heights are first wrapped into [0, 1), so atoms given outside the cell are compared on the
  // same footing.
  for (size_t k = 0; k < z.size(); ++k) z[k] = sub_pos[k][2] - std::floor(sub_pos[k][2]);
  std::sort(z.begin(), z.end());
  // The vacuum is the widest gap between neighbouring heights, the one across
  // the cell's top included; the slab is everything else, in one piece.
  size_t cut = z.size() - 1;
  // This is the gap across the cell's top. For heights 0.05, 0.10 and 0.95 it is 0.10, but the gap
  // from 0.10 to 0.95 is 0.85, so the cut falls there and the slab runs from -0.05 to 0.10.
  double widest = z.front() + 1.0 - z.back();
  for (size_t k = 0; k + 1 < z.size(); ++k)
    if (z[k + 1] - z[k] > widest) {
      widest = z[k + 1] - z[k];
      cut = k;
    }
  if (cut == z.size() - 1) {
    z_bot = z.front();
    z_top = z.back();
  } else {
    // The atoms above the cut belong below the others through the periodic image, hence the shift
    // by one cell.
    z_bot = z[cut + 1] - 1.0;
    z_top = z[cut];
  }
}

// Counts must be drawn first, because they fix the number of sites and the split between the
// faces. Symmetric patterns are tried before independent random sites, and the member's records
// are written only after a site set has passed dist_adcheck.
bool init_adsorp1_struct(int i) {
  using namespace adsor_info;
  draw_counts();
  double z_bot = 0.0, z_top = 0.0;
  slab_heights(sub_pos, z_bot, z_top);
  const double c33 = slatmatrix[2][2];
  // cmin and cmax are lengths, so dividing by c33 makes them fractional; 1.5 to 2.5 in a cell of
  // height 20 means 0.075 to 0.125 above z_top.
  auto up = [&] { return z_top + (cmin + base::random_uniform() * (cmax - cmin)) / c33; };
  auto down = [&] { return z_bot - (cmin + base::random_uniform() * (cmax - cmin)) / c33; };
  int n = 0;
  for (int c : raatom) n += c;
  const int n_up = bosi ? face_sum(0) : n;
  std::vector<Vec3> sites(n), unit, sym;
  bool done = false;
  if (ad_sym != 0) {
    Mat3 lat{};
    int g = 0;
    for (int attempt = 0; attempt < kSymmetricTries && !done; ++attempt) {
      base::stop_if_signalled();
      // A failed pattern ends only the symmetric attempts; the random loop below still runs.
      if (!gen_adatom_pos(slab_area(), bosi ? face_counts(0) : raatom, lat, unit, g, 1)) break;
      trans_ad_pos(lat, unit, slatmatrix, sym);
      for (int k = 0; k < n_up; ++k) sites[k] = {sym[k][0], sym[k][1], up()};
      if (bosi) {
        // Face 2 takes over the group and lattice of the last face 1 pattern, so this call has to
        // follow the one above.
        if (!gen_adatom_pos(slab_area(), face_counts(1), lat, unit, g, 2)) break;
        trans_ad_pos(lat, unit, slatmatrix, sym);
        // sym now holds only the lower face and starts again at 0, hence the offset by n_up.
        for (int k = n_up; k < n; ++k) sites[k] = {sym[k - n_up][0], sym[k - n_up][1], down()};
      }
      done = dist_adcheck(slatmatrix, sub_pos, sites);
    }
  }
  for (int attempt = 0; attempt < kRandomTries && !done; ++attempt) {
    base::stop_if_signalled();
    for (int k = 0; k < n; ++k) {
      const double x = base::random_uniform();
      const double y = base::random_uniform();
      sites[k] = {x, y, k < n_up ? up() : down()};
    }
    done = dist_adcheck(slatmatrix, sub_pos, sites);
  }
  if (!done) return false;
  store_member(i, sites);
  return true;
}

void take_point(int q, std::vector<int>& o) {
  using namespace adsor_info;
  o[q] = 1;
  // The comparison is strict, so a point lying at exactly the adsorbate distance stays free.
  // Entries are only ever set, which lets successive calls accumulate the blocked points.
  for (size_t r = 0; r < o.size(); ++r)
    if (ad_lenth(point_id[q], point_id[r]) > neiposlen(q, static_cast<int>(r))) o[r] = 1;
}

namespace {

// Nearest point of type t to the in-plane position x; -1 when none lies
// within reach. Of equally near points the first wins.
int nearest_point(const Vec3& x, int t) {
  using namespace adsor_info;
  double best = 100.0;
  int found = -1;
  for (size_t q = 0; q < adpointpos.size(); ++q) {
    if (point_id[q] != t) continue;
    // The column is given the point's own height, so the height difference vanishes and only the
    // in-plane distance counts.
    const double d = dire2lenth(slatmatrix, {x[0], x[1], adpointpos[q][2]}, adpointpos[q]);
    if (d < best) {
      best = d;
      found = static_cast<int>(q);
    }
  }
  return found;
}

// Matches the pattern columns sym to slots first..first+sym.size() in o;
// false when a column has no free nearest point.
bool match_face(const std::vector<Vec3>& sym, int first, std::vector<int>& o, std::vector<int>& minatom) {
  for (size_t j = 0; j < sym.size(); ++j) {
    const int k = first + static_cast<int>(j);
    const int q = nearest_point(sym[j], adsor_info::ad_id[k]);
    // A pattern is rejected as soon as one nearest point is missing or taken; the second nearest
    // is not tried. By then o and minatom may be partly filled, so callers must reset them or pass
    // a copy.
    if (q < 0 || o[q] == 1) return false;
    minatom[k] = q;
    take_point(q, o);
  }
  return true;
}

// Fills minatom with one adsorption point per adsorbate, snapped from a symmetric pattern. With
// both faces in use, an upper match is found first and held while lower patterns are tried; if
// none fits, the next cycle looks for a new upper match. False means that a pattern could not be
// generated or the bounds ran out.
bool symmetric_points(int n, int n_up, std::vector<int>& minatom) {
  using namespace adsor_info;
  std::cout << " symmetry2\n";
  const int np = static_cast<int>(adpointpos.size());
  // lat and g live outside the loops because the lower face call needs the values left by the
  // upper one.
  Mat3 lat{};
  int g = 0;
  std::vector<Vec3> unit, sym;
  std::vector<int> state(np), state2(np);
  if (!bosi) {
    for (int c = 0; c < kPatternMatches; ++c) {
      if (!gen_adatom_pos(slab_area(), raatom, lat, unit, g, 1)) return false;
      trans_ad_pos(lat, unit, slatmatrix, sym);
      std::fill(state.begin(), state.end(), 0);
      std::fill(minatom.begin(), minatom.end(), -1);
      if (match_face(sym, 0, state, minatom)) return true;
    }
    return false;
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    bool upper = false;
    for (int c = 0; c < kPatternMatches && !upper; ++c) {
      if (!gen_adatom_pos(slab_area(), face_counts(0), lat, unit, g, 1)) return false;
      std::cout << " lat_unit=\n";
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) std::cout << textio::free_real(lat[a][b]);
      std::cout << "\n pos_unit=\n";
      for (const Vec3& q : unit)
        for (double x : q) std::cout << textio::free_real(x);
      std::cout << '\n';
      trans_ad_pos(lat, unit, slatmatrix, sym);
      std::fill(state.begin(), state.end(), 0);
      std::fill(minatom.begin(), minatom.end(), -1);
      upper = match_face(sym, 0, state, minatom);
    }
    if (!upper) return false;
    for (int c = 0; c < kLowerMatches; ++c) {
      if (!gen_adatom_pos(slab_area(), face_counts(1), lat, unit, g, 2)) return false;
      trans_ad_pos(lat, unit, slatmatrix, sym);
      // Each lower attempt starts from the occupancy left by the upper face alone, so points
      // blocked by a failed attempt do not linger.
      state2 = state;
      if (match_face(sym, n_up, state2, minatom)) return true;
    }
  }
  (void)n;
  return false;
}

bool random_points(int n, std::vector<int>& minatom) {
  using namespace adsor_info;
  const int np = static_cast<int>(adpointpos.size());
  std::vector<int> state(np), free_points;
  free_points.reserve(np);
  for (int restart = 0; restart < kPointRestarts; ++restart) {
    std::fill(state.begin(), state.end(), 0);
    bool ok = true;
    for (int k = 0; k < n && ok; ++k) {
      free_points.clear();
      for (int q = 0; q < np; ++q)
        if (state[q] == 0 && point_id[q] == ad_id[k]) free_points.push_back(q);
      // The earlier picks have blocked every point of this type, so the whole choice is dropped
      // and begun again.
      if (free_points.empty()) {
        ok = false;
        break;
      }
      const int j = static_cast<int>(std::floor(base::random_uniform() * free_points.size()));
      // The clamp keeps the index inside the list should the product round up to the list size.
      minatom[k] = free_points[std::min<size_t>(j, free_points.size() - 1)];
      take_point(minatom[k], state);
    }
    if (ok) return true;
  }
  return false;
}

void print_values(const std::vector<Vec3>& v) {
  for (const Vec3& q : v)
    for (double x : q) std::cout << textio::free_real(x);
  std::cout << '\n';
}

}  // namespace

bool init_adsorp2_struct(int i) {
  using namespace adsor_info;
  const auto& p = inputmodule::t_input_paras;
  std::cout << textio::free_int(natomtyp) << " natomtyp\n";
  draw_counts();
  double z_bot = 0.0, z_top = 0.0;
  slab_heights(sub_pos, z_bot, z_top);
  const double c33 = slatmatrix[2][2];
  // Every adsorbate gets the middle of the height window: with 1.5 and 2.5 in a cell of height 20,
  // h is 4 / 40 = 0.1.
  const double h = (cmin + cmax) / (2.0 * c33);
  int n = 0;
  for (int c : raatom) n += c;
  const int n_up = bosi ? face_sum(0) : n;
  std::vector<int> minatom(n, -1);
  // Only odd values of ad_sym ask for a pattern here, whereas style 1 accepts any nonzero value.
  const bool symmetric = ad_sym % 2 == 1 && symmetric_points(n, n_up, minatom);
  if (symmetric) std::cout << " 22222\n";
  // random_points assigns each slot anew before reporting success, so leftovers of a failed
  // pattern match do not survive.
  const bool done = symmetric || random_points(n, minatom);
  if (!done) return false;
  std::vector<Vec3> sites(n);
  for (int k = 0; k < n; ++k) {
    const Vec3& q = adpointpos[minatom[k]];
    // With fix_site_c the point's own height is kept; otherwise slots below n_up go above the slab
    // and the rest beneath it.
    sites[k] = {q[0], q[1], fix_site_c ? q[2] : (k < n_up ? z_top + h : z_bot - h)};
  }
  if (symmetric) {
    std::cout << " posad2=\n";
    print_values(sites);
  }
  for (int v : num_mol.data) std::cout << textio::free_int(v);
  std::cout << "\n posad21";
  print_values(sites);
  int m = 0;
  for (int k = 0; k < p.number_of_species; ++k) m += p.number_elements[k];
  std::cout << textio::free_int(p.number_of_species) << " T_INPUT_PARAS%number_of_species\n";
  std::cout << textio::free_int(m) << " sum(T_INPUT_PARAS%number_elements)\n";
  std::cout << textio::free_int(std::max(1, p.formula_choices)) << " T_INPUT_PARAS%nfu\n";
  std::cout << " pass" << textio::free_int(m) << '\n';
  store_member(i, sites);
  const struct_type& g = structmodule::t_gstruct[i];
  for (const Vec3& a : g.pos) {
    for (int rep = 0; rep < 2; ++rep) {
      for (double x : a) std::cout << textio::free_real(x);
      std::cout << '\n';
    }
  }
  std::cout << " pass2\n" << textio::free_real(g.cell_volume);
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) std::cout << textio::free_real(g.lat_matrix[a][b]);
  std::cout << "\n P\n";
  return true;
}

void adstructgenerator() {
  using namespace adsor_info;
  const auto& p = inputmodule::t_input_paras;
  std::cout << textio::free_logical(adsorption1) << " adsorption1\n";
  std::cout << textio::free_logical(adsorption2) << " adsorption2\n";
  for (int i = 0; i < p.pop_size; ++i) {
    // Style 1 is tested first, and when neither style is set nothing is built and no error is
    // raised.
    const bool ok = adsorption1 ? init_adsorp1_struct(i) : adsorption2 ? init_adsorp2_struct(i) : true;
    if (!ok)
      base::fatal(std::string("ERROR: the adsorbates of '@Adatoms' cannot be placed ") +
                  (adsorption2 ? "on the adsorption points of 'SUB.dat' " : "") +
                  "keeping the distances of '@DistanceOfAdatom' (heights from 'RangeOfZAxis')");
  }
  std::cout.flush();
}

// A failure is returned to the caller here, whereas adstructgenerator stops the run.
bool adsorption_renew(int i) {
  // Only style 2 has adsorption points; style 1 renews with its own generator.
  return adsor_info::adsorption2 ? init_adsorp2_struct(i) : init_adsorp1_struct(i);
}

}  // namespace adsorption
