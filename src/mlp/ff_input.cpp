/*
 * Turns a structure file into a relax_input: lattice rows, positions, atomic numbers and target
 * stress. The readers share helpers that walk the file record by record, so each skip count has to
 * match the layout around it. read_gulp and read_gap find the atom count themselves and size the
 * arrays through size_atoms, while read_poscar works with the count it is given and needs it set
 * beforehand. Failed checks end in bad, which stops the run, so no reader hands back a half-filled
 * structure.
 */
#include "mlp/ff_input.h"

#include <filesystem>
#include <fstream>

#include "base/fatal.h"
#include "base/textio.h"
#include "mlp/mlpdata.h"
#include "base/files.h"

namespace mlp::ff {

namespace {

// Does not return, which lets callers carry on after a catch block without a fallback value.
[[noreturn]] void bad(const std::string& path, const std::string& why) {
  base::fatal("ERROR: file '" + path + "' " + why);
}

std::istringstream open_or_stop(const std::string& path) {
  if (!base::input_exists(path)) bad(path, "does not exist");
  return base::open_input(path);
}

// First blank- or comma-separated item of a record ("" for a blank record).
std::string first_item(const std::string& line) {
  // Leading separators are passed over first: "  Cu, core" gives b = 2 and e = 4, so two
  // characters from index 2, "Cu".
  const size_t b = line.find_first_not_of(" \t,");
  if (b == std::string::npos) return {};
  const size_t e = line.find_first_of(" \t,", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Atomic number by the exact 2-character symbol; 0 when it is not in the table.
int atomic_number(const std::string& symbol) {
  const std::string s = gap_constants::sym2(symbol);
  const auto& table = gap_constants::atsym();
  // Entry k stands for atomic number k + 1, which leaves 0 free to mean unknown.
  for (int k = 0; k < static_cast<int>(table.size()); ++k)
    if (table[k] == s) return k + 1;
  return 0;
}

void skip(textio::RecordSource& src, int n, const std::string& path) {
  std::string line;
  for (int i = 0; i < n; ++i)
    if (!src.next_record(line)) bad(path, "ends at record " + std::to_string(src.records_read() + 1));
}

void read_lattice(textio::RecordSource& src, base::Mat3& lat, const std::string& path) {
  for (int r = 0; r < 3; ++r) {
    try {
      textio::ListRead{src}(lat[r][0], lat[r][1], lat[r][2]);
    } catch (const textio::ReadError&) {
      bad(path, "has no three numbers in lattice record " + std::to_string(src.records_read()));
    }
  }
}

void size_atoms(relax_input& in, int na) {
  // Arrays created by an earlier reader keep their size only while it fits.
  in.na = na;
  // With an unchanged count the old values stay in place, so the caller has to overwrite every
  // entry.
  if (static_cast<int>(in.pos.size()) != na) in.pos.assign(na, base::Vec3{});
  if (static_cast<int>(in.species.size()) != na) in.species.assign(na, 0);
}

}  // namespace

// Goes through the file twice, because the number of atoms is known only once the 'space' record
// is found: the first pass counts, the second stores.
void read_gulp(relax_input& in, const std::string& path) {
  int na = 0;
  {
    std::istringstream f = open_or_stop(path);
    textio::RecordSource src(f);
    skip(src, 2, path);
    read_lattice(src, in.lat, path);
    skip(src, 1, path);
    std::string line;
    bool found = false;
    while (src.next_record(line)) {
      if (first_item(line).substr(0, 100).find("space") != std::string::npos) {
        found = true;
        break;
      }
      // Each record ahead of the 'space' record counts as one atom, and the second pass expects to
      // read an atom for each.
      ++na;
    }
    if (!found) bad(path, "has no 'space' record after the atom records");
  }
  size_atoms(in, na);

  std::istringstream f = open_or_stop(path);
  textio::RecordSource src(f);
  // Two heading records, three lattice rows and the record after them: the same six the first pass
  // went through before counting.
  skip(src, 6, path);
  for (int i = 0; i < na; ++i) {
    std::string sym, word;
    base::Vec3 p{};
    try {
      textio::ListRead{src}(sym, word, p[0], p[1], p[2]);
    } catch (const textio::ReadError&) {
      bad(path, "atom record " + std::to_string(i + 1) + " (line " + std::to_string(src.records_read()) +
                    ") is not: symbol, word, x, y, z");
    }
    // Only the first two characters are looked up, so a label such as Cu1 is taken as Cu.
    const int z = atomic_number(sym.substr(0, 2));
    if (z == 0) bad(path, "atom " + std::to_string(i + 1) + ": element symbol '" + sym + "' is unknown");
    in.pos[i] = p;
    in.species[i] = z;
  }

  // Set again here so that a relax_input used before does not carry its old settings into this
  // run.
  in.pressure = 0.0;
  in.maxcycle = 50;
  in.gtol = 0.005;
  in.ftol = 0.0005;
  std::string line;
  while (src.next_record(line)) {
    const std::string rec = line.substr(0, 100);
    // The key may stand anywhere in the first 100 characters, but the number is taken from the
    // second item: "pressure 10" sets 10. A key given twice keeps the later value.
    auto value = [&](const char* key, auto& target) {
      if (rec.find(key) == std::string::npos) return;
      try {
        std::string word;
        textio::ListRead{rec}(word, target);
      } catch (const textio::ReadError&) {
        bad(path, "record '" + textio::trim(rec) + "' has no value for '" + key + "'");
      }
    };
    value("pressure", in.pressure);
    value("maxcycle", in.maxcycle);
    value("gtol", in.gtol);
    value("ftol", in.ftol);
  }
  // Without a cycle limit only the energy and gradient tests could end the
  // relaxation, and they need not ever hold.
  if (in.maxcycle < 1) bad(path, "key 'maxcycle' must be at least 1 (it is " + std::to_string(in.maxcycle) + ")");
  in.stress = {in.pressure, in.pressure, in.pressure, 0.0, 0.0, 0.0};
}

void read_poscar(relax_input& in, const std::string& path) {
  std::istringstream f = open_or_stop(path);
  textio::RecordSource src(f);
  try {
    double scale = 0;
    textio::ListRead{src}(scale);
  } catch (const textio::ReadError&) {
    bad(path, "has no scale factor");
  }
  read_lattice(src, in.lat, path);
  skip(src, 2, path);
  // An atom count still at 0 leaves no positions to read, and the loop below does nothing.
  if (static_cast<int>(in.pos.size()) != in.na) in.pos.assign(in.na, base::Vec3{});
  for (int i = 0; i < in.na; ++i) {
    try {
      textio::ListRead{src}(in.pos[i][0], in.pos[i][1], in.pos[i][2]);
    } catch (const textio::ReadError&) {
      bad(path, "position record " + std::to_string(i + 1) + " is not three numbers");
    }
  }
}

void read_gap(relax_input& in, const std::string& path) {
  std::istringstream f = open_or_stop(path);
  textio::RecordSource src(f);
  skip(src, 1, path);
  int na = 0, nspec = 0;
  try {
    textio::ListRead{src}(na, nspec);
  } catch (const textio::ReadError&) {
    bad(path, "has no atom count in record 2");
  }
  if (na < 0) bad(path, "has a negative atom count");
  size_atoms(in, na);
  read_lattice(src, in.lat, path);
  skip(src, 1, path);
  for (int i = 0; i < na; ++i) {
    std::string sym;
    try {
      textio::ListRead{src}(sym, in.pos[i][0], in.pos[i][1], in.pos[i][2]);
    } catch (const textio::ReadError&) {
      bad(path, "atom record " + std::to_string(i + 1) + " is not: symbol, x, y, z");
    }
    const int z = atomic_number(sym.substr(0, 2));
    if (z == 0) bad(path, "atom " + std::to_string(i + 1) + ": element symbol '" + sym + "' is unknown");
    in.species[i] = z;
  }
  // One more record must follow the atoms; a file that ends right after the last one stops the
  // run.
  skip(src, 1, path);
  in.stress = {100.0, 100.0, 100.0, 0.0, 0.0, 0.0};
}

}  // namespace mlp::ff
