/*
 * Turns input.dat into an mlp_data_type record and a symmetry-function file into an acsf_type
 * table, and supplies the element lookups used on the way. Element symbols are compared in the
 * two-character, blank-padded form made by sym2, so names from input match the built-in tables.
 * read_input starts from a fresh record, applies the key lines in file order, then derives the
 * pair numbering, checks the values and fills in missing weights. Since the species count sizes
 * the element arrays, it must come before the names and weights. Unreadable input ends the run
 * through base::fatal with a message naming the key or file.
 */
#include "mlp/mlpdata.h"

#include <fstream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"

namespace mlp {

namespace gap_constants {

// The table is built once, on the first call, and shared afterwards. Order matters:
// get_atom_number derives its result from the position, so inserting or moving a symbol renumbers
// all that follow.
const std::vector<std::string>& atsym() {
  static const std::vector<std::string> table = [] {
    const char* names[kNumSymbols] = {
        "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
        "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
        "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
        "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
        "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
        "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
        "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Ha",
        "D",  "X"};
    std::vector<std::string> t;
    for (const char* n : names) t.push_back(sym2(n));
    return t;
  }();
  return table;
}

// Cuts or pads to exactly two characters: "H" becomes "H " and an empty symbol becomes two blanks.
// Case is kept, so "SI" does not match "Si".
std::string sym2(std::string_view s) {
  std::string out(s.substr(0, 2));
  out.resize(2, ' ');
  return out;
}

// Returns the position counted from 1, so "Si" at index 13 gives 14. Zero means the symbol is
// unknown, which read_input uses to reject a name.
int get_atom_number(std::string_view symbol) {
  const std::string s = sym2(symbol);
  const auto& t = atsym();
  for (int k = 0; k < kNumSymbols; ++k)
    if (t[k] == s) return k + 1;
  return 0;
}

// Relies on elements_count being as long as elements; read_input sizes both together. A symbol
// that is not listed changes nothing.
void get_elements_count(mlp_data_type& data, std::string_view symbol) {
  const std::string s = sym2(symbol);
  for (size_t k = 0; k < data.elements.size(); ++k)
    if (data.elements[k] == s) data.elements_count[k] += 1;
}

// Without a match, weight keeps the caller's value, so it must be set beforehand. If an element is
// listed twice, the later entry wins.
void get_read_weights(const mlp_data_type& data, std::string_view symbol, double& weight) {
  const std::string s = sym2(symbol);
  for (size_t k = 0; k < data.elements.size(); ++k)
    if (data.elements[k] == s) weight = data.elements_weight[k];
}

// Covers only some elements. For one that is absent, such as N, it returns false and leaves weight
// untouched; read_input then demands explicit weights.
bool get_default_weights(std::string_view symbol, double& weight) {
  struct W {
    const char* s;
    double w;
  };
  static const W table[] = {{"H", -1.0}, {"Li", 1.0}, {"B", -1.0}, {"C", 1.0},  {"O", 2.0},
                            {"Mg", -1.0}, {"Al", 1.0}, {"P", 2.0}, {"S", -1.0}, {"Si", -2.0},
                            {"Ca", -1.0}, {"Ni", -1.0}, {"Sr", 3.0}, {"Y", 4.0}, {"Cs", 1.0},
                            {"La", 2.0}, {"Pt", 3.0}};
  const std::string s = sym2(symbol);
  for (const W& e : table)
    if (sym2(e.s) == s) {
      weight = e.w;
      return true;
    }
  return false;
}

}  // namespace gap_constants

namespace io {

// Lower-cases ASCII letters within the first length characters and leaves the rest alone. Trailing
// blanks only end the loop early; they are not removed, so callers trim the result themselves.
std::string u2l(std::string_view text, int length) {
  std::string out(text);
  const int n = std::min<int>(length, static_cast<int>(out.size()));
  int last = -1;
  for (int i = 0; i < n; ++i)
    if (out[i] != ' ') last = i;
  for (int i = 0; i <= last; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

namespace {

[[noreturn]] void bad_key(const std::string& key, const std::string& why) {
  base::fatal("ERROR: key '" + key + "' in input.dat " + why);
}

// The type of target decides how the text is parsed. A read error is caught here so that the
// message can name the key and show the value.
template <class T>
void read_scalar(const std::string& key, const std::string& value, T& target) {
  try {
    textio::ListRead r(value);
    r.read(target);
  } catch (const textio::ReadError&) {
    bad_key(key, "has a value that cannot be read: '" + textio::trim(value) + "'");
  }
}

}  // namespace

// Keys match in any letter case and unknown keys are skipped. A repeated scalar key overwrites the
// earlier value.
void read_input(mlp_data_type& data, const std::string& path) {
  data = mlp_data_type{};
  bool species_read = false;
  bool names_read = false;
  if (!base::input_exists(path)) base::fatal("ERROR: cannot open '" + path + "'");
  for (const std::string& line : base::read_input_lines(path)) {
    // Lines are read whole, however long.
    std::string text = textio::trim_left(line);
    if (text.empty() || text[0] == '{' || text[0] == '}') continue;
    const size_t hash = text.find('#'), bang = text.find('!');
    // npos is the largest size_t, so min gives the earlier marker, or npos when there is neither.
    // In "rcut = 6.0 # x" the marker is at 11 and "rcut = 6.0 " remains.
    const size_t cmt = std::min(hash, bang);
    if (cmt != std::string::npos && cmt != 0) text.resize(cmt);
    if (text.empty() || text[0] == '#' || text[0] == '!' || text[0] == ' ') continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    // Only the key is lower-cased; the value keeps its case because element symbols depend on it.
    const std::string key = textio::trim_right(u2l(text.substr(0, eq), static_cast<int>(eq)));
    const std::string value = text.substr(eq + 1);
    // A key with nothing after the equals sign leaves the field as it was.
    if (textio::trim(value).empty()) continue;

    if (key == "numberofspecies") {
      int n = 0;
      read_scalar(key, value, n);
      if (n < 1) bad_key("NumberOfSpecies", "must be at least 1");
      if (species_read && n != data.numberofspecies)
        bad_key("NumberOfSpecies", "is given twice with different values (" +
                                       std::to_string(data.numberofspecies) + " and " +
                                       std::to_string(n) + ")");
      data.numberofspecies = n;
      data.npairs = n * (n + 1) / 2;
      // Repeating the same count must not reset the arrays, or names and weights already read
      // would be lost.
      if (!species_read) {
        data.elements.assign(n, "  ");
        data.elements_weight.assign(n, 0.0);
        data.elements_count.assign(n, 0);
      }
      species_read = true;
    } else if (key == "nsparse_2b") read_scalar(key, value, data.nsparse_2b);
    else if (key == "sigma_e_2b") read_scalar(key, value, data.sigma_e_2b);
    else if (key == "sigma_f_2b") read_scalar(key, value, data.sigma_f_2b);
    else if (key == "sigma_s_2b") read_scalar(key, value, data.sigma_s_2b);
    else if (key == "theta_2b") read_scalar(key, value, data.theta_2b);
    else if (key == "delta_2b") read_scalar(key, value, data.delta_2b);
    else if (key == "ltrain_2b") read_scalar(key, value, data.ltrain_2b);
    else if (key == "nsparse_mb") read_scalar(key, value, data.nsparse_mb);
    else if (key == "sigmae") read_scalar(key, value, data.sigmae);
    else if (key == "sigmaf") read_scalar(key, value, data.sigmaf);
    else if (key == "sigmas") read_scalar(key, value, data.sigmas);
    else if (key == "delta_mb") read_scalar(key, value, data.delta_mb);
    else if (key == "sparsecut") read_scalar(key, value, data.sparsecut);
    else if (key == "isparse") read_scalar(key, value, data.isparse);
    else if (key == "sigma_atom") read_scalar(key, value, data.sigma_atom);
    else if (key == "ltrain_mb") read_scalar(key, value, data.ltrain_mb);
    else if (key == "lstress") read_scalar(key, value, data.lstress);
    else if (key == "rcut") read_scalar(key, value, data.rcut);
    else if (key == "rmin") read_scalar(key, value, data.rmin);
    else if (key == "d_width") read_scalar(key, value, data.d_width);
    else if (key == "ncross") read_scalar(key, value, data.ncross);
    else if (key == "sigma_jitter") read_scalar(key, value, data.sigma_jitter);
    else if (key == "nameofatoms" || key == "weightofatoms") {
      const std::string shown = key == "nameofatoms" ? "NameOfAtoms" : "WeightOfAtoms";
      if (!species_read) bad_key(shown, "comes before NumberOfSpecies");
      const int n = static_cast<int>(data.elements.size());
      try {
        textio::ListRead r(value);
        if (key == "nameofatoms") {
          for (int k = 0; k < n; ++k) {
            std::string s;
            r.read(s);
            // Padding here is what lets the lookups compare stored names directly with sym2
            // results.
            data.elements[k] = gap_constants::sym2(s);
          }
          names_read = true;
        } else {
          // Stops the built-in weights from replacing these values after the loop.
          data.weights_given = true;
          for (int k = 0; k < n; ++k) r.read(data.elements_weight[k]);
        }
      } catch (const textio::ReadError&) {
        bad_key(shown, "needs " + std::to_string(n) + " values");
      }
    } else if (key == "ltrain") read_scalar(key, value, data.ltrain);
    else if (key == "ltest") read_scalar(key, value, data.ltest);
  }

  const int ns = data.numberofspecies;
  // Numbers the unordered species pairs from 1 in a symmetric, row-major matrix. Two species give
  // 1 for (0,0), 2 for both (0,1) and (1,0), and 3 for (1,1), so the last number equals npairs.
  data.interaction_mat.assign(static_cast<size_t>(ns) * ns, 0);
  int counter = 0;
  for (int i = 0; i < ns; ++i)
    for (int j = i; j < ns; ++j) {
      ++counter;
      data.interaction_mat[i * ns + j] = counter;
      data.interaction_mat[j * ns + i] = counter;
    }

  // This also catches a missing NumberOfSpecies, because names are refused until the count is
  // known.
  if (!names_read) base::fatal("ERROR: key 'NameOfAtoms' is missing from input.dat");
  for (const std::string& s : data.elements)
    if (gap_constants::get_atom_number(s) == 0)
      bad_key("NameOfAtoms", "holds '" + textio::trim_right(s) + "', which is not an element symbol");
  // The fit uses inverse-noise weights, and a zero sigma has no inverse.
  if (data.sigmae == 0.0) bad_key("sigmae", "must not be zero");
  if (data.sigmaf == 0.0) bad_key("sigmaf", "must not be zero");
  if (data.sigmas == 0.0) bad_key("sigmas", "must not be zero");
  // Written as a negated comparison so that NaN is rejected too; a test for <= 0 would let it
  // through.
  if (!(data.sigma_atom > 0.0)) bad_key("sigma_atom", "must be positive");
  // The neighbour search visits every periodic image within the cut-off: an
  // absurd cut-off (or NaN) would keep it busy for ever.
  if (!(data.rcut > 0.0 && data.rcut <= 100.0)) bad_key("rcut", "must lie between 0 and 100 Angstrom");
  // The fit squares the amplitude, the prediction uses it once and a model read
  // back has none: only amplitude 1 gives one consistent model.
  if (data.delta_mb != 1.0) bad_key("delta_mb", "must be 1.0 (other amplitudes are not supported)");
  if (!data.weights_given) {
    // The built-in weights are the ones every atom gets; keep them per element so
    // that the model file records what the fit used.
    for (size_t k = 0; k < data.elements.size(); ++k)
      if (!gap_constants::get_default_weights(data.elements[k], data.elements_weight[k]))
        base::fatal("ERROR: element '" + textio::trim_right(data.elements[k]) +
                    "' has no built-in weight: give key 'weightofatoms' in input.dat");
  }
}

void read_acsf(const std::string& path, acsf_type& table) {
  const std::string name = textio::trim(path);
  // A missing table reads as an empty one, which fails with the message below.
  std::istringstream in(base::input_exists(name) ? base::read_input_text(name) : std::string());
  // The source keeps its place in the text between reads, so the order below is the file layout:
  // header, count, then one entry of type and two parameters per function.
  textio::RecordSource src(in);
  table = acsf_type{};
  try {
    textio::ListRead{src}(table.acsf_header);
    textio::ListRead{src}(table.nsf);
    // A negative count converted to size_t would ask for a huge allocation, so it gives an empty
    // table.
    table.sf.assign(table.nsf > 0 ? table.nsf : 0, sf_type{});
    for (auto& f : table.sf) textio::ListRead{src}(f.ftype, f.param1, f.param2);
  } catch (const textio::ReadError&) {
    base::fatal("ERROR: cannot read the symmetry-function table '" + name + "' (line " +
                std::to_string(src.records_read()) + ")");
  }
  // Keeps nsf equal to the size of sf after a negative count.
  if (table.nsf < 0) table.nsf = 0;
}

// Reads only the leading count. A missing file acts as empty text and ends in the error below. The
// number is returned unchecked, so callers must handle zero or negative values, as read_set does
// by making an empty set.
int read_count(const std::string& path) {
  std::istringstream in(base::input_exists(path) ? base::read_input_text(path) : std::string());
  textio::RecordSource src(in);
  int n = 0;
  try {
    textio::ListRead{src}(n);
  } catch (const textio::ReadError&) {
    base::fatal("ERROR: cannot read the number of structures from '" + path + "'");
  }
  return n;
}

}  // namespace io
}  // namespace mlp
