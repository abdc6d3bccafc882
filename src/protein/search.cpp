// The search of the protein run: region draws and the three moves, the
// evaluation of one model by the user's tools, the readers of the minimised
// model, personal bests, and the two stages with the step between them; the
// runner of the preparation steps and the start-up check of the programs and
// the template database.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/basemath.h"
#include "base/allfailed.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "base/shell.h"
#include "base/textio.h"
#include "generate/zmatrix.h"
#include "protein/protein.h"

namespace fs = std::filesystem;

namespace promod {

namespace {

// A missing file reads like an empty one: the result is "", and callers find out by checking how
// many words the line gives them.
std::string first_line(const std::string& file) {
  std::istringstream in(base::read_file_if_there(file).value_or(""));
  std::string l;
  std::getline(in, l);
  return l;
}

// Copies every line of `file` that contains `text` into `keep_in` and tells whether there was one.
// A missing file counts as having no such line.
bool file_has_line_with(const std::string& file, const std::string& text, const std::string& keep_in) {
  std::istringstream in(base::read_input_if_there(file).value_or(""));
  std::string keep, l;
  bool found = false;
  while (std::getline(in, l))
    if (l.find(text) != std::string::npos) keep += l + '\n', found = true;
  // Written even when nothing matched, so lines kept from an earlier model do not stay behind in
  // this file.
  base::write_file_checked(keep_in, keep);
  return found;
}

// The error code overload of fs::remove does not throw, and a file that is not there is no error,
// so callers can clear names without looking first.
void remove_file(const std::string& f) {
  std::error_code ec;
  fs::remove(f, ec);
}

// results/em_<s>_<i>.gro and current/cu_<i>.gro: the numbers without blanks.
std::string model_file(const char* dir, const char* stem, int a, int b = -1) {
  // The default b of -1 leaves out the second number: ("results", "em_", 3, 2) gives
  // results/em_3_2.gro, while ("current", "cu_", 2) gives current/cu_2.gro. The numbers are
  // trimmed because a blank in the name would make it a different file.
  std::string name = dir;
  name.append("/").append(stem).append(textio::trim(base::int_to_char(a)));
  if (b >= 0) name.append("_").append(textio::trim(base::int_to_char(b)));
  return name.append(".gro");
}

}  // namespace

// Draws again on zero, so the result is strictly positive. region() relies on open intervals and
// would select nothing for 0.
double draw() {
  double r = 0.0;
  while (r <= 0.0) r = base::random_uniform();
  return r;
}

// ---------------- region draw and moves ----------------

std::optional<int> region(double x) {
  // Read anew on each call, because the stages work on different lists: stage_setup copies
  // frament2 here for stage one and prenext copies frament1 here for stage two. The first word of
  // line one is the count, then each line gives one boundary as its first word.
  const auto text = base::read_input_if_there("frament");
  if (!text) base::fatal("ERROR: the file 'frament' of coil stretches is missing");
  std::istringstream in(*text);
  std::vector<int> a;
  std::string line;
  int c = 0;
  if (!std::getline(in, line) || textio::words(line).empty() || !(std::istringstream(textio::words(line)[0]) >> c))
    base::fatal("ERROR: the file 'frament' has no count of coil-stretch boundaries");
  // Boundaries come in pairs, first and last residue of a stretch. With an odd count the last
  // boundary is not read: a count of 5 gives two stretches.
  const int n = c / 2;
  for (int k = 0; k < 2 * n; ++k) {
    int v = 0;
    if (!std::getline(in, line) || textio::words(line).empty() || !(std::istringstream(textio::words(line)[0]) >> v))
      base::fatal("ERROR: the file 'frament' holds fewer boundaries than its count");
    a.push_back(v);
  }
  if (n < 1) return std::nullopt;
  std::optional<int> k;
  for (int j = 1; j <= n; ++j) {
    // Each stretch owns an equal share of 0..1 whatever its length, so residues of a short stretch
    // are drawn more often than those of a long one. The divisions are done in single precision
    // and then widened.
    const double lo = j == 1 ? 0.0 : static_cast<double>(static_cast<float>(j - 1) / static_cast<float>(n));
    const double hi = static_cast<double>(static_cast<float>(j) / static_cast<float>(n));
    const int s = a[2 * j - 2], e = a[2 * j - 1];
    // Both comparisons are strict, so an x that falls exactly on a share's edge matches no stretch
    // and the result stays empty.
    if (lo < x && x < hi) {
      const double E = static_cast<double>(static_cast<float>(e + 1));
      const double W = static_cast<double>(static_cast<float>((e + 1) - s));
      // Maps the share linearly onto s..e. With stretches 5-9 and 20-29 and x = 0.75, the second
      // share is 0.5..1, E is 30 and W is 10, so k = trunc(30 - 0.25 * 20) = 25. Using e + 1 as
      // the upper end gives the last residue the same chance as the others of its stretch.
      k = static_cast<int>(std::trunc(E + (x - hi) * (W / (hi - lo))));
    }
  }
  return k;
}

std::optional<int> region_residue() {
  // A draw on a boundary selects nothing: draw again. A list without regions
  // never selects anything, and the caller leaves its model unchanged.
  for (int attempt = 0; attempt < 1000; ++attempt)
    if (auto k = region(draw())) return k;
  return std::nullopt;
}

// Turns a residue into one of its entries in the backbone list, where residue m has phi at 2m - 2
// and psi at 2m - 1, counted from 1. Residue 4 gives entry 6 or 7 with even odds. The ends have
// one angle each: residue 1 only psi, entry 1, and residue N only phi, entry 2N - 2.
int dihedral_pick(int m) {
  const int N = state().num_aa;
  if (m == N) return 2 * N - 2;
  if (m > 1 && m < N) return draw() <= 0.5 ? 2 * m - 1 : 2 * m - 2;
  return m;
}

namespace {
// The backbone entry (1-based) a move acts on, or nothing.
std::optional<int> picked_entry() {
  // Joins the residue draw and the choice of angle, and bounds the result so that pro_gpso and ran
  // can index the backbone list without a check. A chain of one residue has no entries:
  // dihedral_pick gives 0 for it, which is refused here.
  const auto m = region_residue();
  if (!m) return std::nullopt;
  const int j = dihedral_pick(*m);
  if (j < 1 || j > 2 * state().num_aa - 2) return std::nullopt;
  return j;
}
}  // namespace

double weight(int step) { return base::inertia_weight(static_cast<double>(step), 1000.0); }

// Swarm move of model k (from 1): computes a new velocity and angle for every backbone entry, then
// applies them to a single drawn entry. The angle and velocity lists are indexed up to 2N - 2
// without being resized, so they must already have that length.
void pro_gpso(int step, int k, int& status) {
  status = -1;
  auto& s = state();
  auto& g = s.gstruc[k - 1];
  const int L = 2 * s.num_aa - 2;
  // Velocities start afresh, spread over 0..2 pi, at steps 101, 201 and so on, since nextmain
  // calls this from step 2 on. Between those steps vp.bb carries each model's velocity from one
  // swarm move to the next.
  if (step % 100 == 1)
    for (int t = 0; t < L; ++t) g.vp.bb[t] = draw() * kTwoPi;
  const auto& tau_old = g.dihedral.bb;
  const auto& tau_opt = s.pbest_dihedral[k - 1].bb;
  const auto& tau_max = s.pro_best_dihedral.bb;
  // One pair of factors per move, shared by all entries: a weighs the pull to the model's own
  // best, b the pull to the population's best. The constant is 2.05 as a single precision number.
  const double a = draw() * 2.049999952316284;
  const double b = draw() * 2.049999952316284;
  std::vector<double> v_new(L), tau_new(L);
  double M = 0.0;
  for (int i = 0; i < L; ++i) {
    const double delta = tau_opt[i] - tau_old[i], delta_max = tau_max[i] - tau_old[i];
    // With old angle 1, own best 1, population best 2, b = 1 and an old velocity of 0.2, the new
    // velocity is (0 + 0.2 + 1) * 0.3973 = 0.477.
    v_new[i] = ((delta * a + g.vp.bb[i]) + delta_max * b) * 0.39730000495910645;
    M = std::max(M, std::fabs(v_new[i]));
  }
  // The whole vector shrinks by one factor so that its largest entry becomes 2 pi and the
  // proportions stay. The largest is sought over all entries, so an entry that is not applied can
  // still slow the one that is.
  if (M > kTwoPi)
    for (double& v : v_new) v *= kTwoPi / M;
  for (int i = 0; i < L; ++i) {
    // Wraps the sum into 0..2 pi: t counts full turns and its floor is taken off. A sum of -1 is
    // -0.159 turns, becomes 0.841 and ends as 5.283. floor is needed here, as a plain cast would
    // round negative turns towards zero and leave them negative.
    double t = ((tau_old[i] + v_new[i]) * 0.5) / kPi;
    t = t - static_cast<double>(static_cast<int>(std::floor(t)));
    tau_new[i] = t * kTwoPi;
  }
  // Only the picked entry takes its new angle and velocity. Without a pick both lists stay as they
  // are, apart from velocities redrawn above.
  const auto j = picked_entry();
  if (!j) return;
  g.dihedral.bb[*j - 1] = tau_new[*j - 1];
  g.vp.bb[*j - 1] = v_new[*j - 1];
}

// Random move of one backbone angle. The new value is centred on the angle from the model's last
// evaluation in pstruc, while the other entries of gstruc keep what pro_create_pbest put there.
void ran(int /*step*/, int k, int& status) {
  status = -1;
  auto& s = state();
  const auto& src = s.pstruc[k - 1].dihedral;
  {
    // The angles the move starts from, backbone first and then side chains, one per line. They are
    // written before the draw, so the file is there even if no entry gets picked.
    std::string out;
    for (double v : src.bb) out += textio::free_real(v) + '\n';
    for (double v : src.chi) out += textio::free_real(v) + '\n';
    base::write_file_checked("gpso_b", out);
  }
  const auto j = picked_entry();
  if (!j) return;
  const double r = draw();
  // The range is 0.4 pi wide and centred on the old angle, so the change stays within 0.628 rad or
  // 36 degrees: r = 0.75 adds 0.314 rad, 18 degrees. The sum is not wrapped into one turn here.
  s.gstruc[k - 1].dihedral.bb[*j - 1] = (r - 0.5) * 1.2566370801612687 + src.bb[*j - 1];
}

// Fragment move: copies the phi and psi angles of a drawn template fragment over a window of
// kWindow residues that starts at a drawn residue. The tables must have been filled by fij, as
// nextmain does before its first step.
void fra(int /*step*/, int m, int& status, FragTables& t) {
  status = -1;
  auto& bb = state().gstruc[m - 1].dihedral.bb;
  const auto s = region_residue();
  if (!s || *s < 1 || *s > t.npos) return;
  // A rank whose phi angles are all below 0.001 in size counts as unfilled. One larger phi is
  // enough to make the fragment usable.
  auto has_angles = [&](int f) {
    for (double v : t.top_phi(*s, f))
      if (std::fabs(v) >= static_cast<double>(0.001f)) return true;
    return false;
  };
  bool any = false;
  // Looked up before drawing, because the loop below leaves only on a rank that has angles; with
  // none it would never end.
  for (int f = 1; f < kRanks && !any; ++f) any = has_angles(f);
  // No template fragment for this residue: the model stays as it is.
  if (!any) return;
  int f = 0;
  for (;;) {
    const double r = draw();
    // Truncation turns r into a rank: 0.5 gives 12, and anything below 0.04 gives 0. Rank 0, ranks
    // from kRanks up and unfilled ranks are refused and drawn again, so the usable ranks are
    // equally likely.
    f = static_cast<int>(25 * r);
    std::cout << textio::free_int(f) << " top_phi" << textio::free_real(r) << textio::free_int(25) << '\n';
    if (f >= 1 && f < kRanks && has_angles(f)) break;
  }
  // Where the window begins within the template's angle lists, counted from 1. It runs in step
  // with the residue: with *s = 5 and st = 12, c = 3 writes residue 7, entries 12 and 13, from
  // list position 14.
  const int st = t.top_st(f, *s);
  const auto& phi = t.top_phi(*s, f);
  const auto& psi = t.top_psi(*s, f);
  // Ignores positions outside the model or the template's list, so a window that runs over either
  // end copies only the part that exists. This also drops psi of the last residue, whose entry 2N
  // - 1 lies beyond the list.
  auto put = [&](int entry, const std::vector<double>& list, int idx) {
    if (entry >= 1 && entry <= static_cast<int>(bb.size()) && idx >= 1 && idx <= static_cast<int>(list.size()))
      bb[entry - 1] = list[idx - 1];
  };
  for (int c = 1; c <= kWindow; ++c) {
    const int j = *s + c - 1;
    if (*s == 1 && j == 1) continue;  // residue 1 has no phi, and its psi stays
    put(2 * j - 2, phi, st + c - 1);
    put(2 * j - 1, psi, st + c - 1);
  }
}

// ---------------- evaluation ----------------

namespace {

// What the minimisation of a model leaves, cleared before the next.
constexpr const char* kOutputs[] = {"em.gro", "em.log",        "em.pdb",    "em.tpr",   "em.trr",
                                    "em.edr", "potential.xvg", "topol.top", "posre.itp"};

}  // namespace

// Names that belong to the run in its working directory. The outputs cleared by loc() are appended
// from kOutputs, so the two lists cannot drift apart. The last two entries are not plain file
// names: one is the pattern of backup names, the other a directory, marked by its slash.
const std::vector<std::string>& run_folder_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = {
        "PBD.pdb",   "1.pdb",     "2.pdb",      "gpso_b",   "ff",          "de.dat",    "de",
        "diffsort",  "Sort",      "energy",     "nan",      "emjust",      "fit",       "plus",
        "dis",       "tem_score", "structure.dat", "update", "dehidral",   "dehidral_1", "frament",
        "frament1",  "frament2",  "begin",      "begin_stran", "begintop", "backbond",  "sec",
        "score",     "Score",     "expect",     "expect2",  "template.pdb", "sequence", "blast",
        "query.txt", "psitmp.mtx", "protein.ss2", "query.mtx", "se.ss2",   "phi",       "psi"};
    v.insert(v.end(), std::begin(kOutputs), std::end(kOutputs));
    v.push_back("#<output>.<n>#");
    v.push_back("current/");
    return v;
  }();
  return names;
}

// Runs the user's tools on one model, in a fixed order: clear old outputs, side chains,
// minimisation, copy of the result, score. Callers run protein_l just before. Nothing is returned:
// read_model judges the outcome by the files left, above all by em.gro.
void loc(int step, int i) {
  base::write_file_checked("ff", "15\n1\n1\n1\n1\n1\n1\n");
  // Only the outputs of the last evaluation go, with the backups GROMACS
  // keeps of them when it writes one again ("#em.gro.1#"); the user's em.mdp
  // and other files stay, an editor's "#notes.txt#" among them.
  for (const char* f : kOutputs) remove_file(f);
  // Accepts '#', the name of an output, a dot, digits and '#'. For "#em.gro.1#" the inner part
  // splits at its last dot into "em.gro" and "1" and matches; "#notes.txt#" fails because "txt" is
  // not a number.
  const auto backup_of_output = [](const std::string& name) {
    if (name.size() < 4 || name.front() != '#' || name.back() != '#') return false;
    const std::string inner = name.substr(1, name.size() - 2);
    const size_t dot = inner.rfind('.');
    if (dot == std::string::npos || dot + 1 == inner.size() ||
        !std::all_of(inner.begin() + static_cast<std::ptrdiff_t>(dot) + 1, inner.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const std::string of = inner.substr(0, dot);
    return std::any_of(std::begin(kOutputs), std::end(kOutputs), [&of](const char* f) { return of == f; });
  };
  // Names are gathered first and removed afterwards, since whether a directory iterator notices
  // files deleted during the walk is unspecified.
  std::vector<std::string> backups;
  std::error_code dec;
  for (fs::directory_iterator it(".", dec), end; !dec && it != end; it.increment(dec)) {
    const std::string name = it->path().filename().string();
    if (backup_of_output(name)) backups.push_back(name);
  }
  for (const auto& name : backups) remove_file(name);
  // The count is compared before and after, so runs cut for earlier models do not matter. A cut in
  // the first two tools removes em.gro before the copy, so results/ gets nothing from it; a cut
  // during scoring removes em.gro after the copy, and read_model still sees a failure.
  const long cut_before = base::runs_cut();
  base::run_external(" Scwrl4 -i PBD.pdb -o PBD.pdb ");
  base::run_external(" ./submit.sh ");
  // A model whose tools were ended at MaxTime is not scored: without em.gro
  // it counts as failed and is drawn again.
  if (base::runs_cut() != cut_before) remove_file("em.gro");
  base::copy_if_there("em.gro", model_file("results", "em_", step, i));
  keep_printed("./calRWplus em.pdb", "plus", true);
  if (base::runs_cut() != cut_before) remove_file("em.gro");
  remove_file("em.pdb");
}

// Called at the start of a step, when pstruc holds the energies of the step before. It updates the
// bests, then sets every model back to its own best, from which the moves of the step start.
void pro_create_pbest(int step) {
  auto& s = state();
  s.popsize = shape().models;
  for (int i = 1; i <= s.popsize; ++i) {
    const double e = s.pstruc[i - 1].energy;
    // Step 2 takes every model without comparing, which gives the bests their first values. It
    // also drops stage one's scores when stage two begins, as the two stages score with different
    // tools.
    if (step == 2 || s.pro_pbest_energy[i - 1] > e) {
      s.pro_pbest_energy[i - 1] = e;
      // The angles kept are those the model was built from, not the ones measured after
      // minimisation, which are in pstruc.
      s.pbest_dihedral[i - 1] = s.gstruc[i - 1].dihedral;
      const auto from = model_file("results", "em_", step - 1, i);
      base::copy_if_there(from, model_file("current", "cu_", i));
    }
  }
  // The population best: the lowest personal best that is a real result.
  int best = 0;
  for (int i = 1; i <= s.popsize; ++i) {
    const double e = s.pro_pbest_energy[i - 1];
    if (!std::isfinite(e) || e >= kFailedFitness) continue;
    if (best == 0 || e < s.pro_pbest_energy[best - 1]) best = i;
  }
  // When every personal best is a failed one, best stays 0 and the population best keeps its
  // earlier angles.
  if (best > 0) s.pro_best_dihedral = s.pbest_dihedral[best - 1];
  for (int i = 1; i <= s.popsize; ++i) s.gstruc[i - 1].dihedral = s.pbest_dihedral[i - 1];
  // One block per model: a line with step and model, then the 2n - 2 backbone angles. prenext
  // finds a model by counting lines, so the block must stay 2n - 1 lines long.
  std::string de;
  for (int i = 1; i <= s.popsize; ++i) {
    de += textio::free_int(step) + textio::free_int(i) + '\n';
    for (double v : s.pbest_dihedral[i - 1].bb) de += textio::free_real(v) + '\n';
  }
  base::write_file_checked("de.dat", de);
}

// ---------------- readers ----------------

std::vector<GroAtom> read_gro_atoms(const std::string& file) {
  // Reads the fixed columns of a GROMACS .gro file: title, atom count, then one atom per line. A
  // missing file or a bad header gives an empty list, and a bad atom line ends the reading with
  // the atoms so far; measure_dihedrals then notices if residues are lacking.
  std::istringstream in(base::read_input_if_there(file).value_or(""));
  std::string title, count_line, l;
  std::vector<GroAtom> atoms;
  if (!std::getline(in, title) || !std::getline(in, count_line)) return atoms;
  long long count = 0;
  if (!textio::parse_int(textio::trim(count_line), count)) return atoms;
  for (long long k = 0; k < count && std::getline(in, l); ++k) {
    // Five columns each for residue number, residue name, atom name and atom number, then three
    // coordinates of eight: 44 characters in all.
    if (l.size() < 44) break;
    GroAtom a;
    long long nr = 0;
    double x = 0, y = 0, z = 0;
    if (!textio::parse_int(textio::trim(l.substr(0, 5)), nr) || !textio::parse_real(textio::trim(l.substr(20, 8)), x) ||
        !textio::parse_real(textio::trim(l.substr(28, 8)), y) || !textio::parse_real(textio::trim(l.substr(36, 8)), z))
      break;
    a.resnr = static_cast<int>(nr);
    a.resname = textio::trim(l.substr(5, 5));
    a.name = textio::trim(l.substr(10, 5));
    if (a.name == "OW") break;  // the solvent follows the protein
    // .gro files are in nanometres; the rest works in angstroms, as PDB files do.
    a.x = 10.0 * x, a.y = 10.0 * y, a.z = 10.0 * z;
    atoms.push_back(a);
  }
  return atoms;
}

// Returns empty lists unless n residues are there, each with N, CA and C. On success chi has
// exactly n entries, and read_model uses that size as the sign of a complete measurement.
Dihedrals measure_dihedrals(const std::vector<GroAtom>& atoms, int n) {
  struct Res {
    std::string name;
    std::optional<base::Vec3> N, CA, C, CB, G;
  };
  std::vector<Res> res;
  int last = -1;
  for (const auto& a : atoms) {
    // A change of residue number opens a new residue, so the atoms of one residue must stand
    // together. Reading stops at the first atom after the n-th residue.
    if (res.empty() || a.resnr != last) {
      if (static_cast<int>(res.size()) == n) break;
      res.push_back({a.resname, {}, {}, {}, {}, {}});
      last = a.resnr;
    }
    Res& r = res.back();
    const base::Vec3 p{a.x, a.y, a.z};
    // Three letters decide, so a variant name such as CYS2 is treated as CYS. The atom chosen is
    // the fourth one of the first side-chain angle, which carries a different name in some
    // residues.
    const std::string rn = r.name.substr(0, 3);
    const std::string gamma = rn == "CYS" ? "SG" : rn == "ILE" || rn == "VAL" ? "CG1" : rn == "SER" ? "OG"
                              : rn == "THR" ? "OG1" : "CG";
    if (a.name == "N") r.N = p;
    else if (a.name == "CA") r.CA = p;
    else if (a.name == "C") r.C = p;
    else if (a.name == "CB") r.CB = p;
    else if (a.name == gamma) r.G = p;
  }
  Dihedrals d;
  if (static_cast<int>(res.size()) < n) return d;
  for (const auto& r : res)
    if (!r.N || !r.CA || !r.C) return d;
  d.bb.resize(n > 1 ? 2 * n - 2 : 0);
  for (int v = 1; v < n; ++v) {
    const Res &a = res[v - 1], &b = res[v];
    // Entry pair v holds psi of residue v and then phi of residue v + 1: v = 3 fills bb[4] with
    // psi of residue 3 and bb[5] with phi of residue 4. dihedral_pick, fra and prenext count on
    // this order.
    d.bb[2 * v - 2] = dihedral(*a.N, *a.CA, *a.C, *b.N);
    d.bb[2 * v - 1] = dihedral(*a.C, *b.N, *b.CA, *b.C);
  }
  const auto& codes = state().sequence_num;
  d.chi.assign(n, kNoAngle);
  for (int j = 0; j < n; ++j) {
    const int code = j < static_cast<int>(codes.size()) ? codes[j] : 0;
    const Res& r = res[j];
    // Codes 1 and 8 keep kNoAngle, as does a residue without a CB or gamma atom. A lacking
    // side-chain angle does not make the model fail, unlike a lacking backbone atom.
    if (code != 1 && code != 8 && r.CB && r.G) d.chi[j] = dihedral(*r.N, *r.CA, *r.CB, *r.G);
  }
  return d;
}

namespace {

// The score of a stage, or nothing when the tool left none.
std::optional<double> read_score(int stage) {
  // Stage one computes its score here through distance() and takes the first word of 'fit'; stage
  // two takes the fourth word of 'plus', which loc() has already written. The file is removed
  // after reading so that it cannot pass for the next model's score.
  std::optional<double> v;
  if (stage == 1) {
    distance();
    const auto t = textio::words(first_line("fit"));
    double x = 0;
    if (!t.empty() && textio::parse_real(t[0], x)) v = x;
    remove_file("fit");
  } else {
    const auto t = textio::words(first_line("plus"));
    double x = 0;
    if (t.size() >= 4 && textio::parse_real(t[3], x)) v = x;
    remove_file("plus");
  }
  if (v && !std::isfinite(*v)) v.reset();
  return v;
}

// One line per finished evaluation: step, model, energy, flag. prenext sorts on the third column
// and reads the model from the second, so the order of the columns matters.
void append_diffsort(int step, int i, double energy, int flag) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %.10f", energy);
  base::append_checked("diffsort", textio::free_int(step) + textio::free_int(i) + buf + textio::free_int(flag) + '\n');
}

// Judges the files loc() left for model i and stores energy and measured angles in pstruc. After a
// failed round it goes through init_dihedral, protein_l and loc again, up to kEvalRounds rounds in
// all, so the model scored in the end may no longer be the one the move produced.
bool read_model(int i, int step, int stage) {
  auto& s = state();
  auto& p = s.pstruc[i - 1];
  for (int round = 1;; ++round) {
    bool ok = base::path_exists("em.gro") && !file_has_line_with("em.log", "-nan", "nan");
    int flag = 0;
    std::optional<double> score;
    Dihedrals measured;
    if (ok) {
      // A minimisation that stopped short of its force limit still counts as a result; the flag
      // only marks its line in diffsort.
      if (file_has_line_with("em.log", "did not reach the requested Fmax", "emjust")) flag = 10000;
      if (stage == 1 && flag == 0) {
        std::istringstream xvg(base::read_input_if_there("potential.xvg").value_or(""));
        std::string l, lastl;
        while (std::getline(xvg, l)) lastl = l;
        base::write_file_checked("energy", lastl + '\n');
      }
      score = read_score(stage);
      // A score that cannot be one (a diverged minimisation) is no evaluation.
      if (score && !base::physical_total_energy(*score, s.num_aa)) {
        // Noted in the first round only, so that repeats for the same model do not fill the
        // report.
        if (round == 1)
          base::note_unphysical_energy("generation " + std::to_string(step) + ", model " + std::to_string(i),
                                       "score " + textio::trim(textio::exact_real(*score)) + " of " +
                                           std::to_string(s.num_aa) + " residues");
        score.reset();
      }
      measured = measure_dihedrals(read_gro_atoms("em.gro"), s.num_aa);
      ok = score.has_value() && static_cast<int>(measured.chi.size()) == s.num_aa;
    }
    if (ok) {
      p.energy = *score;
      append_diffsort(step, i, p.energy, flag);
      p.dihedral = measured;
      return true;
    }
    remove_file("em.gro");
    if (round >= kEvalRounds) {
      // The model counts as failed: it ranks last and never leads a move.
      p.energy = kFailedFitness;
      // The failed model gets the angles it was built from, so that ran() has a full list to
      // centre its next move on.
      p.dihedral = s.gstruc[i - 1].dihedral;
      append_diffsort(step, i, p.energy, 0);
      return false;
    }
    init_dihedral(i);
    protein_l(step, i);
    loc(step, i);
  }
}

}  // namespace

bool readgrotem(int i, int step) { return read_model(i, step, 1); }
bool read_gro(int i, int step) { return read_model(i, step, 2); }

// Stage-one score: pairs CA atoms of template and model along the first alignment block, writes
// them to 1.pdb and 2.pdb and lets distance.sh compare them. The number it reports goes to 'fit',
// where read_score picks it up.
void distance() {
  // Without this, a script that fails would leave the previous model's 'dis' to be read as the
  // score of this one.
  remove_file("tem_score");
  remove_file("dis");
  const auto bt = read_blocks("begintop");
  if (bt.empty()) base::fatal("ERROR: the file 'begintop' holds no alignment block");
  const AlignBlock& b = bt[0];
  // Gives each alignment column its residue number, with 1000 for a gap. "AC-DE" starting at 5
  // becomes 5, 6, 1000, 7, 8. The first column takes the start number without a look at its
  // letter.
  auto numbering = [](const std::string& seq, int start) {
    std::vector<int> every(seq.size(), 1000);
    if (seq.empty()) return every;
    every[0] = start;
    int c = start + 1;
    for (size_t l = 1; l < seq.size(); ++l)
      if (seq[l] >= 'A' && seq[l] <= 'Z') every[l] = c++;
    return every;
  };
  const auto qe = numbering(b.query_seq, b.qs), te = numbering(b.tem_seq, b.ss);
  std::vector<base::Vec3> tem, mod;
  {
    std::istringstream in(base::read_input_if_there("template.pdb").value_or(""));
    std::string l;
    while (std::getline(in, l)) {
      // Fixed PDB columns: the atom name is in 13-16, and x, y, z end at column 54, so a shorter
      // line has no full position.
      if (l.size() < 54 || (l.compare(0, 4, "ATOM") != 0 && l.compare(0, 6, "HETATM") != 0)) continue;
      if (textio::trim(l.substr(12, 4)) != "CA") continue;
      double x = 0, y = 0, z = 0;
      if (textio::parse_real(textio::trim(l.substr(30, 8)), x) && textio::parse_real(textio::trim(l.substr(38, 8)), y) &&
          textio::parse_real(textio::trim(l.substr(46, 8)), z))
        tem.push_back({x, y, z});
    }
  }
  for (const auto& a : read_gro_atoms("em.gro"))
    if (a.name == "CA") mod.push_back({a.x, a.y, a.z});
  std::string o1, o2;
  int serial = 0;
  const size_t cols = std::min(qe.size(), te.size());
  char buf[128];
  for (size_t l = 0; l < cols; ++l) {
    const int q = qe[l], t = te[l];
    if (q == 1000 || t == 1000) continue;
    // A residue outside either coordinate list cannot be paired.
    if (t < 1 || t > static_cast<int>(tem.size()) || q < 1 || q > static_cast<int>(mod.size())) continue;
    ++serial;
    // Both files get the same serial for a pair, so the k-th atom of 1.pdb belongs to the k-th of
    // 2.pdb. The residue number remains each chain's own, and since only CA atoms are written, all
    // are named ALA.
    auto line = [&](int resnr, const base::Vec3& p) {
      std::snprintf(buf, sizeof buf, "ATOM    %s  CA  ALA   %s    %s%s%s\n", textio::fmt_i_strict(serial, 3).c_str(),
                    textio::fmt_i_strict(resnr, 3).c_str(), textio::fmt_f_strict(p[0], 8, 3).c_str(),
                    textio::fmt_f_strict(p[1], 8, 3).c_str(), textio::fmt_f_strict(p[2], 8, 3).c_str());
      return std::string(buf);
    };
    o1 += line(t, tem[t - 1]);
    o2 += line(q, mod[q - 1]);
  }
  base::write_file_checked("1.pdb", o1);
  base::write_file_checked("2.pdb", o2);
  base::run_external("sh distance.sh ");
  keep_printed("awk '/fit =/{print $9}' dis", "fit");
}

// ---------------- stages ----------------

namespace {

// Clears the records of the previous stage and makes the folders. For stage two it must run after
// prenext, which still needs diffsort and has by then put the new 'frament' in place.
void stage_setup(int stage) {
  if (shape().seed_from_clock) base::seed_random_from_clock();
  std::error_code ec;
  if (stage == 1) base::copy_checked("frament2", "frament");
  remove_file("diffsort");
  remove_file("structure.dat");
  fs::create_directories("results", ec);
  if (stage == 2) {
    // Stage-one models are kept beside the log, never deleted.
    const std::string keep = "results/stage1";
    // Both stages number their steps from 1 and write results/em_<step>_<model>.gro, so stage-one
    // models must leave results/ or stage two would overwrite them. A stage1 folder from before is
    // moved aside first.
    if (base::path_exists(keep)) base::move_aside(keep);
    fs::create_directories(keep, ec);
    std::error_code dec;
    for (fs::directory_iterator it("results", dec), end; !dec && it != end; it.increment(dec)) {
      const std::string name = it->path().filename().string();
      std::error_code fec;
      if (it->is_regular_file(fec) && name.rfind("em_", 0) == 0 && name.size() > 4 &&
          name.substr(name.size() - 4) == ".gro")
        fs::rename(it->path(), fs::path(keep) / name, ec);
    }
  }
  fs::create_directories("current", ec);
  remove_file("update");
}

void log_update(int step, int model, const char* code) {
  base::append_checked("update", textio::free_int(step) + textio::free_int(model) + " " + code + '\n');
}

// The steps of the stage in work, judged by the one all-failed rule: each
// stage starts anew, since it runs its models through tools of its own.
base::AllFailedRule g_all_failed_rule;

// Every model of the step failed: the user's tools do not work when it is the
// stage's first step or the second in a row; a single one is passed over.
void check_step(int stage, int step, int failed) {
  const auto verdict = g_all_failed_rule.judge(failed == shape().models);
  if (verdict == base::AllFailedRule::Verdict::go_on) return;
  std::error_code ec;
  const std::string dir = fs::current_path(ec).string();
  base::AllFailed f;
  f.what = g_all_failed_rule.failed_span("step", "steps", step);
  f.code = "Scwrl4, GROMACS through './submit.sh', calRWplus";
  f.command = "'./submit.sh' in '" + dir + "'";
  f.look_at = "'" + dir + "/em.gro' and '" + dir + "/plus' (the last model's run)";
  f.missing = "a usable em.gro, or a number from the scoring";
  f.scripts = {"./submit.sh"};
  if (stage == 1) f.scripts.push_back("distance.sh");
  f.resume = "mend the cause and start again (this results/ moves aside to results<k>, nothing is lost)";
  f.said = g_all_failed_rule.said();
  base::meet_all_failed(verdict, f);
}

// Step 1 of a stage: all models get starting angles, then each is built, run through the tools and
// scored. This fills pstruc, which pro_create_pbest(2) reads.
void evaluate_start(int stage) {
  g_all_failed_rule = {};
  const int models = shape().models;
  for (int i = 1; i <= models; ++i) init_dihedral(i);
  int failed = 0;
  for (int i = 1; i <= models; ++i) {
    protein_l(1, i);
    loc(1, i);
    failed += (stage == 1 ? readgrotem(i, 1) : read_gro(i, 1)) ? 0 : 1;
  }
  check_step(stage, 1, failed);
}

}  // namespace

// Stage one, scored by distance from the template and moved only by ran(). Each step first settles
// the bests of the step before, then moves, builds, evaluates and reads one model at a time, since
// all models share the same working files.
void temmain() {
  stage_setup(1);
  read_sequence();
  evaluate_start(1);
  for (int s = 2; s <= shape().steps1; ++s) {
    pro_create_pbest(s);
    int failed = 0, status = 0;
    for (int i = 1; i <= shape().models; ++i) {
      log_update(s, i, "1");
      ran(s, i, status);
      protein_l(s, i);
      loc(s, i);
      failed += readgrotem(i, s) ? 0 : 1;
    }
    check_step(1, s, failed);
  }
}

// Carries stage one's result into stage two: the aligned part of the chain takes the angles of the
// best-scoring model, the rest keeps those in dehidral_1. n is the number of residues.
void prenext(int n) {
  // A numeric sort on the energy column puts the lowest score of all steps first. Only the model
  // number is taken from that line.
  keep_printed(" sort -n -k 3 diffsort | head -n 1", "Sort");
  const auto t = textio::words(first_line("Sort"));
  int m = 0;
  if (t.size() < 2 || !(std::istringstream(t[1]) >> m) || m < 1 || m > shape().models)
    base::fatal("ERROR: the file 'Sort' names no model of stage one");
  // Skips `skip` lines, then takes the first word of each following line. Fewer than `count`
  // numbers stop the run, so the lists below can be indexed up to L.
  auto read_values = [](const std::string& file, int skip, int count) {
    std::istringstream in(base::read_input_if_there(file).value_or(""));
    std::string l;
    for (int k = 0; k < skip; ++k) std::getline(in, l);
    std::vector<double> v;
    while (static_cast<int>(v.size()) < count && std::getline(in, l)) {
      const auto w = textio::words(l);
      double x = 0;
      if (w.empty() || !textio::parse_real(w[0], x)) break;
      v.push_back(x);
    }
    if (static_cast<int>(v.size()) < count) base::fatal("ERROR: the file '" + file + "' is short");
    return v;
  };
  const int L = 2 * n - 2;
  // Skips the blocks of the models before m and the header of its own. For n = 10 and m = 3 that
  // is 2 * 19 + 1 = 39 lines, and the 18 angles follow.
  const auto B = read_values("de.dat", (m - 1) * (2 * n - 1) + 1, L);
  const auto P = read_values("dehidral_1", 0, L);
  const auto bt = read_blocks("begintop");
  if (bt.empty()) base::fatal("ERROR: the file 'begintop' holds no alignment block");
  // The entries of residues qs to qe, from phi of the first to psi of the last. With qs = 5 and qe
  // = 20 they are 8 to 39. Residue 1 has no phi, so the range then starts at entry 1; the last
  // residue has no psi, so the end is capped at L.
  const int a = bt[0].qs == 1 ? 1 : 2 * bt[0].qs - 2;
  const int b = std::min(2 * bt[0].qe - 1, L);
  {
    std::string out;
    for (int d = 1; d <= L; ++d) out += textio::free_real(d >= a && d <= b ? B[d - 1] : P[d - 1]) + '\n';
    base::write_file_checked("dehidral_1", out);
  }
  copy_step("frament1", "frament");
}

// Stage two, scored by calRWplus. The last two digits of the step choose the move: 0-39 the swarm,
// 40-69 fragments, 70-99 a random change, so step 145 copies fragments.
void nextmain() {
  stage_setup(2);
  read_sequence();
  FragTables tables;
  fij(tables);
  evaluate_start(2);
  for (int s = 2; s <= shape().steps2; ++s) {
    pro_create_pbest(s);
    const int r = s % 100;
    int failed = 0, status = 0;
    // Swarm steps are logged once for the whole step, under a model number one above the real
    // ones; the other moves log a line per model.
    if (r < 40) log_update(s, shape().models + 1, "PSO");
    for (int i = 1; i <= shape().models; ++i) {
      if (r < 40) {
        pro_gpso(s, i, status);
      } else if (r < 70) {
        log_update(s, i, "fragment");
        fra(s, i, status, tables);
      } else {
        log_update(s, i, "1");
        ran(s, i, status);
      }
      protein_l(s, i);
      loc(s, i);
      failed += read_gro(i, s) ? 0 : 1;
    }
    check_step(2, s, failed);
    if (s != shape().steps2) std::cout << "end" << std::endl;
  }
}

// ---------------- preparation steps ----------------

namespace {

std::string quoted_list(const std::vector<std::string>& files) {
  std::vector<std::string> quoted;
  for (const auto& f : files) quoted.push_back("'" + f + "'");
  return textio::spoken_list(quoted);
}

[[noreturn]] void step_failed(const PipelineStep& step, int status, const std::string& missing, bool empty) {
  std::error_code ec;
  const std::string dir = fs::current_path(ec).string();
  std::string what = "'" + step.program + "' (command: " + textio::trim(step.command) + ") ";
  if (status < 0)
    what += "could not be started";
  else
    what += "ended with status " + std::to_string(status);
  if (!missing.empty()) {
    // Status 0 with a missing file reads "ended with status 0 but left no ..."; a failing status
    // is joined with "and".
    what += status == 0 ? " but" : " and";
    what += empty ? " left '" + missing + "' empty" : " left no '" + missing + "'";
  }
  const std::string title = "ERROR: '" + step.program + "' failed (status " + std::to_string(status) + ")";
  base::fatal_framed(base::frame_centred(title),
                     "ERROR: " + what + "; it should leave " + quoted_list(step.outputs) + " in '" + dir +
                         "'. The run cannot go on without them: mend the cause and start again.");
}

// The first of `files` that is missing or empty ("" when all are there);
// `empty` tells which.
std::string first_missing(const std::vector<std::string>& files, bool& empty) {
  for (const auto& f : files) {
    std::error_code ec;
    // `empty` is first used for whether the file exists: when it does not, it is already false for
    // the return. When the size turns out to be zero, it is still true, which is what the caller
    // needs.
    empty = fs::is_regular_file(f, ec);
    if (!empty) return f;
    const auto size = fs::file_size(f, ec);
    if (ec || size == 0) return f;
  }
  empty = false;
  return {};
}

void check_outputs(const PipelineStep& step, int status, const std::vector<std::string>& files) {
  bool empty = false;
  const std::string missing = first_missing(files, empty);
  // Both conditions are required: a failing status stops the run even if all files are there, and
  // a good status does not excuse a missing or empty one.
  if (status != 0 || !missing.empty()) step_failed(step, status, missing, empty);
}

}  // namespace

// For outputs that run_step was told not to check through its check_now list. The status is given
// as 0, because only the files are in question here.
void check_step_outputs(const PipelineStep& step, const std::vector<std::string>& files) {
  check_outputs(step, 0, files);
}

void run_step(const PipelineStep& step, const std::vector<std::string>& check_now) {
  // Old outputs go first, so a program that writes nothing cannot pass on files of an earlier run.
  for (const auto& f : step.outputs) remove_file(f);
  int status = 0;
  if (step.printed_to.empty()) {
    status = base::run_shell(step.command);
  } else {
    status = base::run_shell_to_file(step.command, step.printed_to);
  }
  check_outputs(step, status, check_now.empty() ? step.outputs : check_now);
}

// Copies a file under the rules of a preparation step: the old target goes first, and a missing
// source or an empty copy ends the run.
void copy_step(const std::string& from, const std::string& to) {
  remove_file(to);
  const bool copied = base::copy_if_there(from, to);
  check_outputs({"cp " + from + " " + to, "cp", {to}}, copied ? 0 : 1, {to});
}

// The exit status is dropped on purpose of use: callers judge the file instead, as read_score and
// prenext do when they find too few words in it.
void keep_printed(const std::string& command, const std::string& file, bool bounded) {
  base::run_shell_to_file(command, file, bounded);
}

// ---------------- start-up ----------------

namespace {

// The search database AAA where the search tool looks for it: its index
// (AAA.pin, or the alias AAA.pal of a database in volumes) in the working
// directory or in a directory of BLASTDB; failing that, BLAST's own database
// tool decides when it is installed (it also knows the user's .ncbirc).
bool search_database_found() {
  // BLASTDB is a list separated by colons; empty parts are skipped, and the working directory is
  // looked at first.
  std::vector<std::string> dirs{"."};
  if (const char* env = std::getenv("BLASTDB")) {
    std::stringstream list(env);
    for (std::string d; std::getline(list, d, ':');)
      if (!d.empty()) dirs.push_back(d);
  }
  for (const auto& d : dirs)
    for (const char* index : {"AAA.pin", "AAA.pal"}) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(d) / index, ec)) return true;
    }
  return base::on_path("blastdbcmd") && base::run_shell("blastdbcmd -db AAA -info >/dev/null 2>&1") == 0;
}

struct DatabasePart {
  std::string name;
  bool directory;
  const char* what;
  bool found() const {
    if (name == "AAA") return search_database_found();
    std::error_code ec;
    // Names of directories end in a slash, which is cut off for the test and kept for the
    // messages.
    const std::string path = directory ? name.substr(0, name.size() - 1) : name;
    return directory ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
  }
};

const std::vector<DatabasePart>& database_parts() {
  static const std::vector<DatabasePart> parts = {
      {"AAA", false,
       "the database of the profile search (AAA.pin or AAA.pal, made by makeblastdb, in the working directory "
       "or in BLASTDB), each entry titled with the template id and its residue count"},
      {"AAA.sec", false, "the secondary structure of every template"},
      {"AAA.phi", false, "the phi angles of every template"},
      {"AAA.psi", false, "the psi angles of every template"},
      {"MTX/", true, "the directory of the templates' profile matrices <id>.mtx"},
      {"PDB/", true, "the directory of the templates' coordinates <id>.pdb"},
  };
  return parts;
}

}  // namespace

void check_programs() {
  struct Tool {
    const char* name;
    bool in_working_directory;  // run as ./name or "sh name", not looked up on PATH
    const char* what;
  };
  static const Tool tools[] = {
      {"blastpgp", false, "the profile search for templates in the database AAA (NCBI BLAST+, legacy interface)"},
      {"runpsipred", false, "the secondary-structure prediction of protein.seq (PSIPRED)"},
      {"Scwrl4", false, "the side chains of every model (SCWRL4)"},
      {"submit.sh", true, "your job script: the minimisation of every model (writes em.gro, em.pdb)"},
      {"distance.sh", true, "your script: the stage-one score, the model's distance from the template"},
      {"calRWplus", true, "the stage-two score of every model (RW+ statistical potential)"},
  };
  // Everything missing is collected before the run stops, so the user sees it all in one message:
  // `missing` holds the bare names for the title, `listed` the explanations for the text.
  std::string missing, listed;
  for (const Tool& t : tools) {
    bool found;
    if (t.in_working_directory) {
      std::error_code ec;
      const bool file = fs::is_regular_file(t.name, ec);
      // One that is there but cannot be read would fail every model's
      // evaluation, each retried: it stops the run here, naming it.
      if (file) base::read_file(t.name, {.raw = true});
      // distance.sh is run through sh; the other two are run directly.
      found = file && (std::string(t.name) == "distance.sh" || access(t.name, X_OK) == 0);
    } else {
      found = base::on_path(t.name);
    }
    if (found) continue;
    if (!missing.empty()) missing += ", ";
    missing += t.name;
    // Each is named as it is run: distance.sh through sh (so it need not be
    // executable), the other two of the working directory as ./name.
    const bool through_sh = std::string(t.name) == "distance.sh";
    listed += "\n   '";
    listed += t.in_working_directory && !through_sh ? "./" : "";
    listed += t.name;
    listed += !t.in_working_directory ? "' (on PATH): "
              : through_sh            ? "' (in the working directory, run with sh): "
                                      : "' (executable, in the working directory): ";
    listed += t.what;
  }
  std::string missing_db, listed_db;
  for (const DatabasePart& d : database_parts()) {
    if (d.found()) continue;
    if (!missing_db.empty()) missing_db += ", ";
    missing_db += d.name;
    listed_db += "\n   '" + d.name + "': " + d.what;
  }
  if (missing.empty() && missing_db.empty()) return;
  std::string title = "ERROR: missing ";
  if (!missing.empty()) title += "programs: " + missing;
  if (!missing.empty() && !missing_db.empty()) title += "; ";
  if (!missing_db.empty()) title += "template database: " + missing_db;
  std::string text;
  if (!missing.empty()) text += "ERROR: the protein search calls programs that are not there:" + listed;
  if (!missing.empty() && !missing_db.empty()) text += "\n ";
  if (!missing_db.empty())
    text += "ERROR: the template database is not complete:" + listed_db;
  base::fatal_framed(base::frame_centred(title), text);
}

// The whole run in order. Programs and database are checked before the first preparation step, so
// a lacking tool shows at once. temmain must precede prenext, which reads its diffsort and de.dat,
// and prenext must precede nextmain, which clears diffsort and draws from the 'frament' put there
// by prenext.
void promain() {
  read_query("protein.seq");
  check_programs();
  tranbegin();
  copy_step("begin_stran", "begin");
  const int n = prefij();
  sortscore();
  predih();
  dehi(n);
  genfrag();
  temmain();
  prenext(n);
  nextmain();
  base::stop_program();
}

}  // namespace promod
