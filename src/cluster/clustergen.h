// Random clusters with point-group symmetry: a filled sphere, a cage (seeds on a
// spherical shell) or a planar disc, built orbit by orbit under a group of the
// point-group table, with images closer than a fraction of the minimum distance
// merged into one atom. Also the merging itself, the shape choice of the run
// and the random starting velocities of a new cluster.
//
// Species and atoms are 0-based and kept species by species. A generator's
// result is a tight orthogonal box (edges = extents + 0.1 A) with fractional
// positions; callers re-box it with the vacuum (buildcluster). Generators own
// one reusable workspace, so a call allocates nothing once it has grown.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace cluster {

enum class Shape { normal, cage, plane };

// Extra results of a generator call, for callers and tests that want them.
struct GenInfo {
  bool cut_short = false;  // some species kept only part of its last orbit
  double radius = 0.0;     // radius of the sphere, shell or disc
};

// Joins images (Cartesian) closer than 0.65 * d_ss, by chains of close pairs,
// into their centroids; the merged atoms replace images[0..nnew) in the order
// of each group's lowest index (atom 0 holds image 0). Returns nnew.
int merge_images(std::span<base::Vec3> images, double d_ss);
// The same for species s of atomdis, also rewriting the debug file "a.xyz"
// (under results/, base::write_scratch: a file of the user's at that name in
// the run folder is never touched) with the merged orbit. Columns nnew..n of pos_add are zeroed.
void mergeatom(int n, int& nnew, int s, std::vector<base::Vec3>& pos_add, const base::Array2<double>& atomdis);

// The three generators share one argument list. volume is read by the filled
// sphere only, spepoint (the PointGroup key, blank for a random group) too.
// They return false when no cluster could be built within their bounds (the
// sphere, shell or disc cannot hold the atoms at the minimum distances). On
// success slot is the point-group slot (1..31) and posout holds natom
// fractional positions. They rewrite the debug files "a.xyz" and "CONTCAR"
// under results/ (a code's CONTCAR or a file of the user's in the run folder
// is never touched).
bool struct0dnormal(int nsp, const int* ele_num, int natom, int& slot, double volume,
                    const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                    std::vector<base::Vec3>& posout, GenInfo* info = nullptr);
bool struct0dcage(int nsp, const int* ele_num, int natom, int& slot, double volume,
                  const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                  std::vector<base::Vec3>& posout, GenInfo* info = nullptr);
bool struct0dplane(int nsp, const int* ele_num, int natom, int& slot, double volume,
                   const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                   std::vector<base::Vec3>& posout, GenInfo* info = nullptr);
bool generate_shape(Shape shape, int nsp, const int* ele_num, int natom, int& slot, double volume,
                    const base::Array2<double>& atomdis, std::string_view spepoint, base::Mat3& lattice,
                    std::vector<base::Vec3>& posout, GenInfo* info = nullptr);

// The shape of the next cluster from Bias, Biascage and Biasplane of the run
// record (one random number unless Bias is "plane" or "cage").
Shape choose_shape();

// Starting velocities: each component (0.7 u - 0.35) * atomdis(s, s).
void random_velocities(int nsp, const int* ele_num, const base::Array2<double>& atomdis,
                       std::vector<base::Vec3>& v);

// A whole random cluster of the run: shape, generator (at the Volume key),
// re-boxing with Vacancy and velocities. False when the generator gave up.
bool random_cluster(int nsp, const int* ele_num, int natom, int& slot, base::Mat3& lattice,
                    std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v);

}  // namespace cluster

// First generation of a cluster search: PopSize members, each a random cluster
// whose fingerprint differs from those already made (a repeat is accepted
// after a bound), boxed with the vacuum and given starting velocities. Stops
// the run with a framed error when no cluster can be made at all.
void clustructgenerator();
