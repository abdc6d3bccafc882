// Records of the protein run, the residue table, the sequence and start angles,
// and the backbone builder with its PDB writer.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/random.h"
#include "base/textio.h"
#include "generate/zmatrix.h"
#include "protein/protein.h"

namespace promod {

namespace {
// A letter's position here and its name's position in kNames must agree, because code k + 1 stands
// for index k in both: 'G' at index 7 gives code 8, and kNames[7] is GLY. Reordering one table
// alone would write wrong residue names.
constexpr char kLetters[] = "ARNDCQEGHILKMFPSTWYV";
const char* const kNames[20] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
                                "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"};
}  // namespace

// The object is built on the first call and handed out by reference, so a change made through it
// holds for every later caller.
StageShape& shape() {
  static StageShape s;
  return s;
}

ProteinState& state() {
  static ProteinState s;
  return s;
}

// Takes the angle counts from num_aa, which must be set first: 5 residues give 8 backbone entries
// and 5 chi values. Chains of 0 or 1 residue get an empty backbone list rather than a
// wrapped-around unsigned size.
void ProteinState::resize(int models) {
  const size_t nb = num_aa > 1 ? 2 * num_aa - 2 : 0;
  auto fit = [&](Dihedrals& d) {
    d.bb.resize(nb, 0.0);
    d.chi.resize(num_aa, 0.0);
  };
  // The per-model lists only grow. A smaller request leaves the extra models in place, and values
  // already held survive apart from those cut off by a shorter chain.
  if (static_cast<int>(gstruc.size()) < models) gstruc.resize(models);
  if (static_cast<int>(pstruc.size()) < models) pstruc.resize(models);
  if (static_cast<int>(pbest_dihedral.size()) < models) pbest_dihedral.resize(models);
  if (static_cast<int>(pro_pbest_energy.size()) < models) pro_pbest_energy.resize(models, 0.0);
  for (auto& g : gstruc) fit(g.vp), fit(g.dihedral);
  for (auto& p : pstruc) fit(p.dihedral);
  for (auto& d : pbest_dihedral) fit(d);
  fit(pro_best_dihedral);
}

// Unlike ProteinState::resize, this discards whatever the tables held; a negative position count
// becomes zero.
void FragTables::resize(int positions) {
  npos = positions < 0 ? 0 : positions;
  phi.assign(static_cast<size_t>(npos) * kRanks, {});
  psi.assign(static_cast<size_t>(npos) * kRanks, {});
  st.assign(static_cast<size_t>(npos) * kRanks, 0);
}

int residue_code(char letter) {
  for (int k = 0; k < 20; ++k)
    if (kLetters[k] == letter) return k + 1;
  return 0;
}

// The atom names are read down the strings: character j of string1, string2 and string3 together
// name atom j, giving N, CA, C and O. For an unknown code the strings are left untouched.
bool ele_sig(int code, std::string& string1, std::string& string2, std::string& string3, std::string& string4) {
  if (code < 1 || code > 20) return false;
  string4 = kNames[code - 1];
  string1 = "NCCO" + std::string(46, ' ');
  string2 = " A  " + std::string(46, ' ');
  string3 = std::string(50, ' ');
  return true;
}

std::string read_query(const std::string& file) {
  // A file that is missing or cannot be read stops the run naming the cause.
  std::istringstream in(base::read_input_text(file));
  std::string seq;
  // Extraction stops at the first white space, so a sequence wrapped over two lines yields only
  // its first part here and is refused by the trailing-text check below.
  if (!(in >> seq)) base::fatal("ERROR: the file '" + file + "' holds no sequence");
  for (char c : seq)
    if (residue_code(c) == 0)
      base::fatal("ERROR: the sequence in '" + file + "' holds the unknown letter '" + std::string(1, c) + "'");
  if (static_cast<int>(seq.size()) > kMaxQuery)
    base::fatal("ERROR: the sequence in '" + file + "' has " + std::to_string(seq.size()) +
                " residues, more than " + std::to_string(kMaxQuery));
  // The template search and the secondary-structure prediction read the whole
  // file: anything after the sequence would be searched too (a large file runs
  // them for hours), and would not be the chain the search builds.
  std::string more;
  if (in >> more) base::fatal("ERROR: the file '" + file + "' holds more than the one sequence '" + seq.substr(0, 20) +
                              (seq.size() > 20 ? "...'" : "'"));
  return seq;
}

void read_sequence() {
  auto& s = state();
  // The working copy of the query; its letters were checked when the run began.
  s.aa_sequence = read_query("sequence");
  s.num_aa = static_cast<int>(s.aa_sequence.size());
  s.sequence_num.assign(s.num_aa, 0);
  for (int j = 0; j < s.num_aa; ++j) s.sequence_num[j] = residue_code(s.aa_sequence[j]);
  // Must follow the assignment of num_aa, from which the angle lists are sized.
  s.resize(shape().models);
}

// Each call reads the file from its beginning, so models share the angles given there and differ
// only in those drawn at random.
void init_dihedral(int i) {
  auto& s = state();
  std::istringstream in(base::read_input_if_there("dehidral_1").value_or(""));
  textio::RecordSource src(in);
  auto& bb = s.gstruc[i - 1].dihedral.bb;
  for (int d = 0; d < 2 * s.num_aa - 2; ++d) {
    double v = 0.0;
    try {
      textio::ListRead{src}(v);
    } catch (const textio::ReadError&) {
      base::fatal("ERROR: the file 'dehidral_1' holds fewer than " + std::to_string(2 * s.num_aa - 2) + " angles");
    }
    // Values at or above the kNoAngle mark (within 1e-7) are replaced by a random angle between 0
    // and 2 pi. A real angle such as 6.28 leaves a difference of 0.72 and is kept.
    if (7.0 - v < static_cast<double>(1.0e-7f)) v = draw() * kTwoPi;
    bb[d] = v;
  }
}

// Places atoms in ascending order, so a row may refer only to atoms before it; a later one would
// still read as zero coordinates. Flagged constraints are overwritten in zmat itself, so a second
// call on the same rows would halve a flagged bond length again.
void zmatrix2cartesian_protein(std::vector<ZmatRow>& zmat, std::vector<Atom3>& tau_car) {
  const int natom = static_cast<int>(zmat.size());
  tau_car.assign(natom, Atom3{});
  for (int i = 1; i <= natom; ++i) {
    ZmatRow& z = zmat[i - 1];
    if (z.optflag[0] == 1) z.constraint[0] *= 0.5;
    if (z.optflag[1] == 1) z.constraint[1] = 1.5707963267948966;
    if (z.optflag[2] == 1) z.constraint[2] = 3.141592653589793;
    if (i == 1) {
      tau_car[0] = {0.5, 0.5, 0.5};
      continue;
    }
    // References numbered 0 keep the zero coordinates set here, which is the origin.
    zmat_refs ref{};
    for (int k = 0; k < 3; ++k) {
      const int a = z.ref[k];
      if (a > 0) ref[k] = {tau_car[a - 1].x, tau_car[a - 1].y, tau_car[a - 1].z};
    }
    Atom3& out = tau_car[i - 1];
    spherical2cartesian(z.constraint[0], z.constraint[1], z.constraint[2], ref, out.x, out.y, out.z, i);
  }
}

void protein_l(int /*step*/, int k) {
  const auto& s = state();
  const int n = s.num_aa;
  const auto& d = s.gstruc[k - 1].dihedral.bb;
  const double b_nca = static_cast<double>(1.47f), b_cac = static_cast<double>(1.53f);
  const double b_co = static_cast<double>(1.24f), b_cn = static_cast<double>(1.32f);
  const double a_cacn = 1.9896753472735356, a_cnca = 2.1467549799530254, a_ncac = 1.9198621771937625,
               a_caco = 2.111848394913139, omega = 3.141592653589793, last_o = 0.47680650261338864;
  // The list has no psi for the last residue and no phi for the first, so psi(r) needs r < n and
  // phi(r) needs r > 1. For example, psi(1) is d[0] and phi(2) is d[1].
  auto psi = [&](int r) { return d[2 * r - 2]; };  // entry 2r-1
  auto phi = [&](int r) { return d[2 * r - 3]; };  // entry 2r-2
  // The carbonyl oxygen lies opposite the next nitrogen about the CA-C bond, hence psi plus pi.
  // One subtraction brings angles up to 3 pi back into range: 4.0 becomes 7.142, then 0.858.
  auto oxy = [&](double v) {
    v += kPi;
    if (v > kTwoPi) v -= kTwoPi;
    return v;
  };
  std::vector<ZmatRow> z(4 * n);
  auto set = [&](int atom, int r1, int r2, int r3, double b, double a, double t) {
    ZmatRow& row = z[atom - 1];
    row.ref[0] = r1, row.ref[1] = r2, row.ref[2] = r3;
    row.constraint[0] = b, row.constraint[1] = a, row.constraint[2] = t;
  };
  for (int r = 1; r <= n; ++r) {
    const int N = 4 * r - 3, CA = N + 1, C = N + 2, O = N + 3;
    // The first three atoms have fewer than three predecessors, so their undefined angles are
    // flagged and zmatrix2cartesian_protein fills in fixed values.
    if (r == 1) {
      set(N, 0, 0, 0, 0, 0, 0);
      z[0].optflag[0] = z[0].optflag[1] = z[0].optflag[2] = 1;
      set(CA, N, 0, 0, b_nca, 0, 0);
      z[1].optflag[1] = z[1].optflag[2] = 1;
      set(C, CA, N, 0, b_cac, a_ncac, 0);
      z[2].optflag[2] = 1;
    } else {
      // Each torsion belongs to the bond between the first two reference atoms: psi of the
      // previous residue places N, omega at pi keeps the peptide bond trans, and phi places C. For
      // residue 2, N is atom 5 and refers to atoms 3, 2 and 1.
      const int Cp = C - 4, CAp = CA - 4, Np = N - 4;
      set(N, Cp, CAp, Np, b_cn, a_cacn, psi(r - 1));
      set(CA, N, Cp, CAp, b_nca, a_cnca, omega);
      set(C, CA, N, Cp, b_cac, a_ncac, phi(r));
    }
    // The last residue has no psi, so its oxygen takes a fixed torsion; a single residue with an
    // empty list uses 0, which oxy turns into pi.
    const double t = (r == n && n >= 2) ? last_o : oxy(n >= 2 ? psi(r) : (d.empty() ? 0.0 : d[0]));
    set(O, C, CA, N, b_co, a_caco, t);
  }
  std::vector<Atom3> tau;
  zmatrix2cartesian_protein(z, tau);
  write_gromacs(tau);
}

// Expects four atoms per residue in the order protein_l numbers them; the length of the list is
// not checked here.
void write_gromacs(const std::vector<Atom3>& backbone) {
  const auto& s = state();
  std::ostringstream out;
  out << "REMARK    PDB\n";
  std::string s1, s2, s3, s4;
  int serial = 1;
  char buf[128];
  for (int r = 1; r <= s.num_aa; ++r) {
    // Every code was checked when the sequence was read; a stray code keeps the
    // glycine names rather than undefined ones.
    if (!ele_sig(s.sequence_num[r - 1], s1, s2, s3, s4)) ele_sig(8, s1, s2, s3, s4);
    for (int j = 0; j < 4; ++j) {
      const Atom3& a = backbone[4 * (r - 1) + j];
      // The remainders keep the serial number within five columns and the residue number within
      // three, since a wider number would shift the fixed PDB columns after it.
      std::snprintf(buf, sizeof buf, "ATOM  %5d  %c%c%c %3s   %3d    %s%s%s%6.2f%6.2f          %c%c\n",
                    serial % 100000, s1[j], s2[j], s3[j], s4.c_str(), r % 1000,
                    textio::fmt_f_strict(a.x, 8, 3).c_str(), textio::fmt_f_strict(a.y, 8, 3).c_str(),
                    textio::fmt_f_strict(a.z, 8, 3).c_str(), 1.0, 0.0, ' ', s1[j]);
      out << buf;
      ++serial;
    }
  }
  out << "END\n";
  base::write_file_checked("PBD.pdb", out.str());
}

}  // namespace promod
