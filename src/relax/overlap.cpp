/*
 * Judges whether a relaxed structure holds atoms closer than half the distance allowed for their
 * species pair, and notes the run as failed where it does. relaxed_atoms_apart takes the settings
 * from inputmodule::t_input_paras, lets images_of choose which periodic copies count, has
 * closest_overlap search the pairs and hands overlap_text's sentence to base::note_failed_run.
 * Positions must be grouped by species in the order of the counts, since the search derives an
 * atom's species from its index alone.
 */
#include "relax/overlap.h"

#include <algorithm>
#include <cmath>

#include "base/energycheck.h"
#include "base/signals.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "spacegroup/image_checker.h"

namespace relax {

std::optional<Overlap> closest_overlap(const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                                       const std::vector<int>& counts, const base::Array2<double>& dist,
                                       Images images) {
  const int nsp = static_cast<int>(counts.size());
  const int natom = static_cast<int>(pos.size());
  long placed = 0;
  for (int c : counts) {
    if (c < 0) return std::nullopt;
    placed += c;
  }
  // Counts that do not add up to the atoms, or a table smaller than the species, give nullopt, the
  // same answer as no overlap.
  if (placed != natom || nsp > dist.n1 || nsp > dist.n2) return std::nullopt;
  const spgmodule::ImageChecker img(lat, images == Images::in_plane);
  if (!img.usable) return std::nullopt;
  std::optional<Overlap> best;
  int i0 = 0;
  for (int si = 0; si < nsp; i0 += counts[si], ++si) {
    for (int i = i0; i < i0 + counts[si]; ++i) {
      if ((i & 63) == 0) base::stop_if_signalled();
      int j0 = i0;
      for (int sj = si; sj < nsp; j0 += counts[sj], ++sj) {
        // The table need not be symmetric: the pair may stand as close as
        // the smaller of its two entries allows, whichever row comes first.
        const double least = std::min(dist(si, sj), dist(sj, si));
        const double half = 0.5 * least;
        // The negated test skips a NaN as well; a zero or negative entry in either order turns the
        // check off for that species pair.
        if (!(half > 0.0) || !std::isfinite(half)) continue;
        // Starting no lower than i takes each pair once and keeps i == j, an atom against its own
        // periodic image.
        for (int j = std::max(j0, i); j < j0 + counts[sj]; ++j) {
          const base::Vec3 f = base::operator-(pos[i], pos[j]);
          // Left at the limit, an atom paired with itself when no images count fails the strict
          // test below.
          double d = half;
          if (images == Images::none) {
            if (i != j) d = base::length(base::frac_to_cart_rows(f, lat));
          } else {
            d = img.shortest(f, half, i == j);
          }
          // With least 2.0 the limit is 1.0: a distance of 1.0 passes, 0.99 is an overlap. The
          // smallest distance wins, not the one furthest below its own limit.
          if (!(d < half) || (best && !(d < best->distance))) continue;
          best = Overlap{i, j, si, sj, d, least};
        }
      }
    }
  }
  return best;
}

Images images_of(const inputmodule::input_paras_type& p) {
  // Tested first, so cluster wins where two_d or lfilm is set too.
  if (p.cluster) return Images::none;
  if (p.two_d || p.lfilm) return Images::in_plane;
  return Images::periodic;
}

std::string overlap_text(const Overlap& o, const std::string& file, Images images) {
  const auto& names = inputmodule::t_input_paras.element_name;
  auto species = [&](int s) {
    return s >= 0 && s < static_cast<int>(names.size()) ? textio::trim(names[s]) : "species " + std::to_string(s + 1);
  };
  auto atom = [&](int a, int s) { return std::to_string(a + 1) + " (" + species(s) + ")"; };
  const std::string where = " of the relaxed structure in " + file;
  const std::string apart = textio::trim(textio::fmt_f(o.distance, 12, 3)) + " Å";
  std::string t;
  if (o.first == o.second) {
    t = "atom " + atom(o.first, o.first_species) + where + " is " + apart + " from its own " +
        (images == Images::in_plane ? "in-plane " : "") + "periodic image";
  } else {
    t = "atoms " + atom(o.first, o.first_species) + " and " + atom(o.second, o.second_species) + where + " are " +
        apart + " apart";
    if (images == Images::periodic) t += " (periodic images counted)";
    if (images == Images::in_plane) t += " (in-plane periodic images counted)";
  }
  return t + ", closer than half the " + textio::shortest(o.least) + " Å '@DistanceOfIon' allows for " +
         species(o.first_species) + "-" + species(o.second_species);
}

bool relaxed_atoms_apart(const std::string& who, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                         const std::vector<int>& counts, const std::string& file) {
  const auto& p = inputmodule::t_input_paras;
  if (p.adsorption || p.mol) return true;
  const Images images = images_of(p);
  const auto o = closest_overlap(lat, pos, counts, p.distance_atoms, images);
  if (!o) return true;
  base::note_failed_run(who, overlap_text(*o, file, images));
  return false;
}

}  // namespace relax
