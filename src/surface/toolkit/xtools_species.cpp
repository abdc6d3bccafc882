// Element numbers and species lists of the surface side: symbols are matched
// whole against the one element table (pseudo-hydrogens by their full names).
#include <utility>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace xtools {

int atomic_symbol2number(const std::string& s) { return elementconst::find_full_symbol(s); }

std::string atomic_number2symbol(int z) {
  std::string s(elementconst::full_symbol(z));
  // A number without a symbol yields NULL, padded to the same eight columns as a real symbol.
  if (s.empty()) s = "NULL";
  s.resize(8, ' ');
  return s;
}

int element_for_lookup(const std::string& s) {
  const int z = atomic_symbol2number(s);
  // Zero means no match. It has to be caught here because callers index their tables with the
  // number minus one.
  if (z == 0)
    base::fatal_framed(base::frame_centred("ERROR: unknown element symbol '" + textio::trim(s) + "'"),
                       "Please check your element symbol.");
  return z;
}

double element_radius(const std::string& s) { return elementconst::ele_radii[static_cast<size_t>(element_for_lookup(s) - 1)]; }

// Selection sort by atomic number that keeps each count beside its symbol, so cnt must be as long
// as ele. Unmatched symbols count as 0 and come first.
void sort_element(std::vector<std::string>& ele, std::vector<int>& cnt) {
  const size_t m = ele.size();
  if (m < 2) return;
  for (size_t i = 0; i + 1 < m; ++i) {
    size_t e = i;
    int k = atomic_symbol2number(ele[i]);
    for (size_t j = i + 1; j < m; ++j) {
      const int z = atomic_symbol2number(ele[j]);
      if (z < k) {
        k = z;
        e = j;
      }
    }
    if (e != i) {
      std::swap(ele[i], ele[e]);
      std::swap(cnt[i], cnt[e]);
      // Only entries that were swapped are left-justified, each at its own width.
      for (size_t t : {i, e}) {
        std::string l = textio::trim_left(ele[t]);
        l.resize(ele[t].size(), ' ');
        ele[t] = l;
      }
    }
  }
}

void count_species(const std::vector<std::string>& ele, std::vector<std::string>& spe, std::vector<int>& atom_cnt) {
  spe.clear();
  atom_cnt.clear();
  const size_t n = ele.size();
  std::vector<std::string> tmp(ele);
  std::vector<int> cnt(n, 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (cnt[i] == 0) continue;
    const std::string a = textio::trim(tmp[i]);
    // Each entry hands its running count to the next match, so the last occurrence ends with the
    // total. C, O, C leaves counts 0, 1, 2, collected as O 1, C 2 and then sorted to C 2, O 1.
    for (size_t j = i + 1; j < n; ++j)
      if (cnt[j] != 0 && textio::trim(tmp[j]) == a) {
        cnt[j] += cnt[i];
        cnt[i] = 0;
        tmp[i] = std::string(tmp[i].size(), ' ');
        break;
      }
  }
  for (size_t j = 0; j < n; ++j)
    if (cnt[j] != 0) {
      spe.push_back(tmp[j]);
      atom_cnt.push_back(cnt[j]);
    }
  sort_element(spe, atom_cnt);
}

void count_species_exist(const std::vector<std::string>& ele, const std::vector<std::string>& spe,
                         std::vector<int>& atom_cnt) {
  // The caller fixes the species and their order here. Atoms whose symbol is not in spe are left
  // uncounted.
  for (int& c : atom_cnt) c = 0;
  for (const auto& e : ele) {
    const std::string a = textio::trim(e);
    for (size_t j = 0; j < spe.size() && j < atom_cnt.size(); ++j)
      if (textio::trim(spe[j]) == a) ++atom_cnt[j];
  }
}

}  // namespace xtools
