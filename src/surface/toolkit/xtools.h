// The surface mode's toolkit: free, stateless routines over cells, positions,
// element symbols, text fields and the files of the external codes. It owns no
// data; callers hand everything in and get everything back.
//
// Conventions of this side (they differ from the crystal side on purpose):
// - a lattice matrix `lat` holds the cell vectors as COLUMNS: lat[i][j] is the
//   i-th Cartesian component of vector j, Cartesian = lat x fractional. Routines
//   that take rows say so (`dist_check1`, `get_kpoints_pre`);
// - positions are one Vec3 per atom (fractional unless a routine says otherwise);
// - angles are radians; files carry degrees;
// - symbols are compared after trimming, case-sensitively; numbers 1..115, with
//   111..115 the pseudo-hydrogens "H.5" "H.75" "H1.25" "H1.5" "H_s"; 0 = unknown;
// - atom indices are 0-based; `posindex` entries past the atoms written are -1.
// Where these routines build on the crystal side (text fields, element table,
// cell maths, random numbers, Y_lm, k-point steps) they are thin adapters.
#pragma once
#include <array>
#include <complex>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "spacegroup/image_checker.h"

namespace xtools {

using base::Mat3;
using base::Vec3;
using Flags3 = std::array<bool, 3>;

inline constexpr double kFailure = 610612509.0;

// ---- random fillers, permutations, sorting -------------------------------
// Every filler draws one number per element in storage order, then scales.
void random_serial(int lo, int hi, std::vector<int>& serial);  // Fisher-Yates of lo..hi
void rand_num1(std::vector<double>& a, double lo, double hi);
void rand_num_1d(std::vector<double>& a, double lo, double hi);
void rand_num(std::vector<std::vector<double>>& a, double lo, double hi);  // a[col][row]
void rand_num3(std::vector<std::vector<std::vector<double>>>& a, double lo, double hi);
void rand_num_z(std::vector<Vec3>& a, double lo, double hi);  // only z scaled
void rand3d_with_range(std::vector<std::vector<double>>& a, const std::vector<double>& low,
                       const std::vector<double>& up);  // a[col][row]: row i in [low_i, up_i)
double rand_real(double lo, double hi);
// Prints the prompt and waits for one line; returns at the end of input.
void xpause(std::istream& in, std::ostream& out);
void xpause();
double pso_weight(int iter, int maxiter);
int random_int(int lo, int hi);
void random_array_int(std::vector<std::vector<int>>& a, int lo, int hi);  // lo..hi-1
void random_1darray_int(std::vector<int>& a, int lo, int hi);             // lo..hi-1
void rand_logi_array(std::vector<bool>& a, double p = 0.5);
void init_random_seed();
void sort_real(std::vector<double>& arr, std::vector<int>& ind);  // ind: 0-based old places
void lex_permutation(std::vector<int>& seq, bool& last);
void set_neworder(std::vector<std::vector<double>>& pos, const std::vector<int>& idx);
void permutation_atom_index(const std::vector<std::vector<double>>& pos1,
                            std::vector<std::vector<double>>& pos2, std::vector<int>& idx);
double rout_length(const std::vector<Vec3>& pos, const std::vector<int>& idx);
void rearr_pos(const std::vector<Vec3>& pos, std::vector<int>& idx);
void index_finder(int nspecies, const std::vector<int>& spe_cnt, std::ostream& out);
void globalopt_atom_index();

// ---- vector and cell geometry --------------------------------------------
double included_angle(const std::array<std::array<double, 2>, 2>& v);  // columns v[.][0], v[.][1]
bool is_in_cell(const Vec3& p);
double point_product(const Vec3& u, const Vec3& v);
void reciprocal_lat(const Mat3& lat, Mat3& rec);
double included_angle_3d(const Vec3& v1, const Vec3& v2, const Vec3& n);
double distance(const Vec3& p1, const Vec3& p2);
double angle(const Vec3& p1, const Vec3& p2, const Vec3& p3);
double angle_fract(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Mat3& lat);
void unit_constraints(std::vector<Vec3>& pos);
void unit_constraints(Vec3& p);
double vector_abs(const Vec3& v);
double det(const std::vector<std::vector<double>>& a, int n);  // a[row][col]
void lat2mat(std::array<double, 6>& par, Mat3& mat, int mode);
void lat2mat(const std::array<double, 6>& par, Mat3& mat, int mode);  // modes 1 and 3
double dist(const Vec3& p1, const Vec3& p2, const Mat3& lat);
void car2spher(double x, double y, double z, double& r, double& theta, double& phi);
void spher2car(double& x, double& y, double& z, double r, double theta, double phi);
void car2dire(const Vec3& cart, const Mat3& lat, Vec3& frac);
void dire2car(const Vec3& frac, const Mat3& lat, Vec3& cart);
double vector_distance(const std::vector<Vec3>& a, const std::vector<Vec3>& b);
double direct_distance(const std::vector<Vec3>& a, const std::vector<Vec3>& b);
void latz_transform(const Mat3& lat1, const std::vector<Vec3>& pos1, const Mat3& lat2,
                    std::vector<Vec3>& pos2, double h);
void move_along(Vec3& p, const Vec3& q, const Mat3& lat, double d);
void direct2rela(std::vector<Vec3>& pos_d, std::vector<Vec3>& pos_r, int n, int mode);
bool real_equal(double x, double y);
std::string bravais_lattice(const Mat3& lat);  // "OBL" "REC" "SQU" "HEX" "NULL", 8 wide
void allowed_spg(const std::string& type, std::array<int, 17>& spg);

// ---- centring matrices, Miller indices, fractions -------------------------
Mat3 con2prim_matrix(int spg);  // rows as printed
void matrix_inverse_3d(const Mat3& m, Mat3& inv);
void latmat_con2prim(Mat3& lat, int spg);
void pos_con2prim(Vec3& p, int spg);
void miller_con2unit(const std::array<int, 3>& h, int spg, Vec3& v);
void miller_con2prim(std::array<int, 3>& h, int spg);
void miller4to3(const std::array<int, 4>& hkil, std::array<int, 3>& hkl);
void dec2frac(double x, int& num, int& den);
double frac2dec(std::string& frac_str);
void deduction(std::vector<int>& arr, int n);
int gcd2(int a, int b);
int lcm2(int a, int b);

// ---- k-points -------------------------------------------------------------
void x_3d(const Vec3& u, const Vec3& v, Vec3& w);
void generate_kpoints(double spacing, const Mat3& latmat, std::array<int, 3>& kp);

// ---- text fields and keys -------------------------------------------------
std::string real_format(const std::vector<double>& arr, int w, int d);  // 128 wide
std::string int_format(const std::vector<int>& arr, int w);
std::string logi_format(const std::vector<bool>& arr, int w);
std::string char_format(const std::vector<std::string>& arr, int w);
std::string real2str(double x);    // 32 wide
std::string real2str8(double x);   // 8 wide
std::string real2str17(double x);  // 17 wide
std::string int2str(long long n);  // 10 wide
std::string intarr2str(const std::vector<int>& a);  // 1000 wide; field width only grows
std::string logi2str(bool v);      // 10 wide
std::string get_time_ft();         // 128 wide
void trim_star(std::string& s);
void keyvalue(const std::string& line, std::string& key, std::string& value, bool& ok);
void ucase(std::string& s);
void purify_char(std::string& s);
int word_in_string(const std::string& s);
int num_word_in_str(const std::string& s);
// The items of a line separated by blanks, tabs and commas (a slash stays
// inside its item).
std::vector<std::string> split_fields(const std::string& line);
int str2int(const std::string& s);
void write_str(const std::string& msg, int w, std::ostream& out);
void write_str(const std::string& msg, int w);

// ---- array printers (developer aids; a closed stream stands for a closed unit)
// Matrices are a[row][col].
void print_array(const std::vector<std::vector<double>>& a, int nrow, int ncol, const std::string& title,
                 std::ostream& out);
void array_to_screen(const std::vector<std::vector<double>>& a, const std::string& title, std::ostream& out);
void array_to_file(const std::vector<std::vector<double>>& a, const std::string& title, std::ostream* fid,
                   int fid_number, std::ostream& screen);
void int_to_screen(const std::vector<std::vector<int>>& a, const std::string& title, std::ostream& out);
void int_to_file(const std::vector<std::vector<int>>& a, const std::string& title, std::ostream& fid);
void int1_to_file(const std::vector<int>& a, const std::string& title, std::ostream& fid);
void print_array_to_file(const std::vector<std::vector<double>>& a, int nrow, int ncol, const std::string& title,
                         std::ostream* fid, int fid_number, std::ostream& screen);

// ---- element symbols and species ------------------------------------------
int atomic_symbol2number(const std::string& s);
std::string atomic_number2symbol(int z);  // 8 wide; "NULL" outside 1..115
void count_species(const std::vector<std::string>& ele, std::vector<std::string>& spe,
                   std::vector<int>& atom_cnt);
void sort_element(std::vector<std::string>& ele, std::vector<int>& cnt);
void count_species_exist(const std::vector<std::string>& ele, const std::vector<std::string>& spe,
                         std::vector<int>& atom_cnt);
// Atomic number of a symbol for a table look-up; an unknown symbol stops the run
// with a framed message naming it.
int element_for_lookup(const std::string& s);
// Radius of an element in the run's radius table (`elementconst::ele_radii`);
// an unknown symbol stops the run as element_for_lookup does.
double element_radius(const std::string& s);

// ---- structure writers ------------------------------------------------------
void write_poscar_posindex(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                           const std::string& file, std::vector<int>& posindex);
void write_poscar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                  const std::vector<Flags3>& selective, const std::string& file, std::vector<int>& posindex);
void write_simple_poscar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                         const std::string& file);
void count_posindex(const std::vector<std::string>& ele, std::vector<int>& posindex);
void write_siesta_struct_in();
void write_select(const std::vector<Flags3>& totrelax, const std::vector<int>& posindex, const std::string& file);
void write_cif_select(const std::string& title, const Mat3& lat, const std::vector<std::string>& symbol,
                      const std::vector<Vec3>& pos, const std::vector<bool>& relaxed, const std::string& file);
void write_dftb_gen(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                    const std::vector<Flags3>& selective, const std::string& file, std::vector<int>& posindex);
void write_cif_p1(const std::string& title, const std::array<double, 6>& par, const std::vector<std::string>& symbol,
                  const std::vector<Vec3>& pos, const std::string& file);
void write_cif_p1_mat(const std::string& title, const Mat3& lat, const std::vector<std::string>& symbol,
                      const std::vector<Vec3>& pos, const std::string& file);
void write_simple_dftbgen(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                          const std::string& file);
// The first line the CIF writers above write for `title` ("data_<title>"),
// and whether `text` begins with it (trailing blanks aside): a CIF one of
// them wrote with that title, which a later run may write over.
std::string cif_title_line(const std::string& title);
bool written_cif(const std::string& text, const std::string& title);

// ---- converters -------------------------------------------------------------
void vasp2cif(const std::string& poscar, const std::string& cif, const std::vector<int>& atom_num, int& status);
void vasp52cif(const std::string& poscar, const std::string& cif, int& status);
void dftb2cif(const std::string& gen, const std::string& cif, int& status);
void xyz2cif(const std::string& xyz, const std::string& cif, const Mat3& lat, int& status);
void gulp2cif(const std::string& gulp, const std::string& cif, int& status);
void siesta2cif(const std::string& file, const std::string& cif, const std::vector<int>& atom_num, int& status);
void cif2vasp_cry(const std::string& cif, const std::string& poscar);
void cif2vasp(const std::string& cif, const std::string& poscar);
void cif2dftb(const std::string& cif, const std::string& gen);

// ---- energies and shell-backed queries -------------------------------------
void read_energy_vasp(double& energy, const std::string& file, bool& ok);
double get_fitness_vasp(const std::string& file);
void read_energy_dftb(double& energy, const std::string& file, bool& ok);
double get_fitness_dftb(const std::string& name);
void read_energy_gulp(double& energy, const std::string& file, bool& ok);
// The LAMMPS, CP2K and PWscf readers run their helper script inside the
// candidate directory on that directory's own outputs; a missing output, an
// empty or non-numeric answer or the failure value is ok = false.
void read_energy_lammps(double& energy, const std::string& dir, bool& ok);
void read_energy_cp2k(double& energy, const std::string& dir, bool& ok);
void read_energy_pwscf(double& energy, const std::string& dir, bool& ok);
// Runs the working directory's pwscf.py with args inside the candidate
// directory on its out.pw (composition: the atoms of its structure file pwscf),
// output to <dir>/<out_name>. False, with the missing-file line, without out.pw;
// false too when the script failed (its notice names the candidate).
bool run_pwscf_conversion(const std::string& dir, const std::string& args, const std::string& out_name);
// A helper script written into the working directory at start-up, as an
// absolute path, for commands that run inside a candidate directory.
std::string working_script(const char* name);
void get_current_dir(std::string& dir);
char dftb_maxangularm(const std::string& el, const std::string& dir);

// ---- bonds and graph --------------------------------------------------------
// The one in-plane neighbour kernel of slabs (cell as columns; images along a
// and b only). Every clash, bond and neighbour test of the surface side uses it.
spgmodule::ImageChecker in_plane_checker(const Mat3& lat_cols);
void adjacent_matrix(const Mat3& lat, const std::vector<std::string>& ele_all, const std::vector<Vec3>& pos_all,
                     std::vector<std::vector<double>>& matrix, double f);
void cal_bond(const Mat3& latmat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
              std::vector<int>& bond);

// ---- similarity -------------------------------------------------------------
// order[l][s1][s2], l = 0..10.
using Descriptor = std::vector<std::vector<std::vector<double>>>;
void cal_similar(const Mat3& lat, const std::vector<std::string>& ele, const std::vector<Vec3>& pos,
                 Descriptor& order);
std::complex<double> spherical(int l, int m, double theta, double phi);
double similar_distance(const Descriptor& a, const Descriptor& b);

// ---- hydrogen passivation ---------------------------------------------------
int get_lowest_atom_cnt(const std::vector<Vec3>& pos);
void add_h(const Mat3& lat, std::vector<std::string>& ele, std::vector<Vec3>& pos, std::vector<Flags3>& sel,
           double d);
double decomposed_charge(const std::string& a, const std::string& b);

}  // namespace xtools

// Minimum-distance test under periodic images; lattice vectors as ROWS.
// mode 1: one set against itself (an atom never meets its own images).
void dist_check1(const base::Mat3& lat_rows, const std::vector<base::Vec3>& pos1, int count1,
                 const std::vector<base::Vec3>& pos2, int count2, double dmin, int mode, bool& ok);

// Division counts of the stepping rule on each axis, capped at 10; rows lattice.
void get_kpoints_pre(int& k1, int& k2, int& k3, const base::Mat3& lat_rows, double spacing);
