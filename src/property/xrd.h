// Powder X-ray diffraction as the search fitness. The measured pattern
// (XRD.data) is prepared once per run: its smooth background is removed (file
// `background`, the net pattern) and six pseudo-Voigt profile parameters are
// fitted to its strongest peak inside StandardPeakPosition (file `uvw`). Every
// relaxed member then gets its kinematic stick pattern (file `inin`), which is
// broadened with those parameters and compared with the net pattern by a
// weighted cross-correlation (files `gua`, `gua1`); the difference, 0 for equal
// shapes, is the member's fitness.
//
// Owns the form-factor table `co` (rows for Z = 1..98) and no other state; the
// working files above live in the working directory. Angles in files are 2-theta
// in degrees; the run record holds RangeOf2Theta halved (theta).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "population/structmodule.h"

namespace xrdmodule {

// Pi / 2 in double precision: the measured pattern's and the profile's angles.
inline constexpr double kHalfPi = 1.5707963267948966;

// Four-Gaussian form-factor coefficients a1 b1 a2 b2 a3 b3 a4 b4 c of the
// neutral atoms, row z-1 for atomic number z (generated table).
extern const std::array<std::array<float, 9>, 98> co;
inline constexpr int kMaxAtomicNumber = 98;

// Form factor of element z (1..98) at s = sin(theta)/lambda, in 1/angstrom.
double scattfactor(int z, double s);

// One peak of a pattern: 2-theta in degrees and its intensity.
struct Peak {
  double two_theta = 0.0;
  double intensity = 0.0;
};

// Stick pattern of a cell (atoms species after species, element_index the
// atomic number of each species) between theta_lo and theta_hi (degrees of
// theta, 0 < lo < hi < 90): distinct peaks in ascending angle, the strongest 100.
std::vector<Peak> stick_pattern(const struct_type& s, const std::vector<int>& element_index,
                                double wave_length, double theta_lo, double theta_hi);
// Writes the pattern of member i (1-based) of the relaxed population to `inin`.
void xrd(int i);

// The six profile parameters: Gaussian width (U, V, W), Lorentzian width (X, Y)
// and the Gaussian fraction eta.
struct ProfileParams {
  double u = 0, v = 0, w = 0, x = 0, y = 0, eta = 0;
};

// A broadened pattern on a uniform grid. `complete` is false when the widths
// became invalid (H^2 <= 0 or Gamma < 0) at some grid point; y is then unusable.
struct Profile {
  std::vector<double> x, y;
  int n = 0;
  bool complete = false;
};

// The comparison's profile: grid from two steps below 2*theta_lo to the upper end.
void xrdbroad(const std::vector<Peak>& peaks, double step, const ProfileParams& p,
              double theta_lo, double theta_hi, Profile& out);
// The fit's profile: grid from two steps below the first line to one above the last.
void broad_mnth(const std::vector<Peak>& peaks, double step, const ProfileParams& p, Profile& out);

// A measured pattern: angles (2-theta, degrees) and intensities.
struct Measured {
  std::vector<double> angle, intensity;
};
// Reads the records of a measured-pattern file until its end or the first
// record that is not two numbers.
Measured read_pattern(const std::string& path);
// Net intensities of the measured points (background removed, never negative);
// also writes them with the angles to the file `background`.
std::vector<double> background(const std::vector<double>& angle, const std::vector<double>& intensity);

// Reads XRD.data and checks it and the run's diffraction keys (wave length,
// angular range and step, peak window, species with a form factor); stops with a
// framed error naming the key or file that is wrong.
Measured read_checked_measured();

// Residual between a fitted profile and the measured window intensities.
double disss(const Profile& c, const std::vector<double>& window);

// The random line search of the profile parameters from ten random starts, on
// the measured window (angles, net intensities); the random numbers come from
// the run's generator. Valid parameters keep H^2 > 0 and Gamma > 0 from
// range_lo to range_hi (2-theta, degrees).
ProfileParams fit_profile(const std::vector<double>& window_angle,
                          const std::vector<double>& window_net, double step, double range_lo,
                          double range_hi);

// Once per run: reads and checks XRD.data, writes its net pattern to
// `background`, fits the profile parameters to the strongest peak inside
// StandardPeakPosition and writes them to `uvw`. The main program's `uvw()`
// reseeds the run's generator from the clock first.
ProfileParams prepare_measured_pattern();

// Difference between a stick pattern broadened with p and the measured net
// intensities (paired with the comparison grid point by point): 0 for equal
// shapes, 1.0 when either pattern is all zero. `gua`/`gua1` receive the
// simulated pattern before and after scaling when write_files is set.
double compare_patterns(const std::vector<Peak>& peaks, const std::vector<double>& measured_net,
                        const ProfileParams& p, double step, double theta_lo, double theta_hi,
                        bool write_files);
// Fitness of member i (1-based) of the relaxed population from `inin`,
// `background` and `uvw`; a failed relaxation gets failure_value.
void comparation(int i);

// The self-contained diffraction search loop (not used by the main program).
void xrdmain();

}  // namespace xrdmodule

// Prepares the measured pattern once per run (files `background` and `uvw`).
void uvw();
// Scores every relaxed member of generation step by its likeness to XRD.data.
void xrdfunction(int step);
