// One rule of a number as an external code prints one, kept by the program's
// readers and by the helper scripts alike: both are held to one table of
// tokens (tests/fixtures/printed_numbers.txt), each with its verdict, and so
// is each reader of a LAMMPS dump, which the program and the scripts both read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/textio.h"
#include "relax/codeblocks.h"
#include "relax/relax.h"
#include "relax/scripts_support.h"
#include "support/quoting.h"

namespace {

const std::string kTable = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/printed_numbers.txt";

struct Token {
  std::string word;
  bool accepted = false;
  double value = 0.0;  // of an accepted token
};

std::vector<Token> printed_table() {
  std::ifstream in(kTable);
  std::vector<Token> t;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string verdict, word, value;
    if (!(s >> verdict) || verdict[0] == '#') continue;
    s >> word >> value;
    EXPECT_TRUE(verdict == "accept" || verdict == "refuse") << line;
    t.push_back({word, verdict == "accept", verdict == "accept" ? std::strtod(value.c_str(), nullptr) : 0.0});
  }
  return t;
}

// A LAMMPS dump of two atoms whose first atom's zs is `word`.
std::string dump_with(const std::string& word) {
  return "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS xy xz yz pp pp pp\n"
         "0 5 0\n0 5 0\n0 5 0\nITEM: ATOMS id type xs ys zs\n1 1 0 0 " +
         word + "\n2 1 0.5 0.5 0.5\n";
}

// `got` is the table's value, to the bit and the sign.
::testing::AssertionResult same(double got, const Token& t) {
  if (got == t.value && std::signbit(got) == std::signbit(t.value)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << t.word << " read as " << got << ", not " << t.value;
}

TEST(PrintedNumberTable, TheProgramsReadersKeepEveryVerdict) {
  const auto tokens = printed_table();
  ASSERT_FALSE(tokens.empty()) << kTable;
  testing_support::TempDir dir;
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.word);
    double v = 0.0;
    EXPECT_EQ(textio::printed_number(t.word, v), t.accepted);
    if (t.accepted) {
      EXPECT_TRUE(same(v, t));
    }
    // a row of three, as the block readers take a cell row or an atom's fractions
    base::Vec3 row{};
    EXPECT_EQ(relax::read_three("0.5 " + t.word + " 0.5", row), t.accepted);
    if (t.accepted) {
      EXPECT_TRUE(same(row[1], t));
    }
    dir.write("relax.lammpstrj", dump_with(t.word));
    const auto frame = relax::lammps_dump_frame("relax.lammpstrj", 2);
    EXPECT_EQ(frame.has_value(), t.accepted);
    if (t.accepted && frame) {
      EXPECT_TRUE(same(frame->pos[0][2], t));
    }
  }
}

// The scripts' rule, in the text the program writes them with, in every
// script that holds the shared parsing (each holds the part of it it uses):
// printed and number take what the table accepts, real reads it too (and
// reads no refused token as a finite number), and the scripts' dump reader
// agrees.
TEST(PrintedNumberTable, TheHelperScriptsKeepEveryVerdict) {
  relax_testing::ScriptDir dir;
  dir.write("check.py", R"(import math
import sys
DUMP = ("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS xy xz yz pp pp pp\n"
        "0 5 0\n0 5 0\n0 5 0\nITEM: ATOMS id type xs ys zs\n1 1 0 0 %s\n2 1 0.5 0.5 0.5\n")
held = dict.fromkeys(("printed", "number", "real", "lammps_frame"), 0)
checked = 0
for script in sys.argv[2:]:
    ns = {"__name__": "check", "__file__": script}
    exec(open(script).read(), ns)
    for line in open(sys.argv[1]):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        token = w[1]
        want = float(w[2]) if w[0] == "accept" else None
        got = {}
        for k in ("printed", "number", "real"):
            if k in ns:
                r = ns[k](token)
                got[k] = r if r is None or math.isfinite(r) else None
        if "lammps_frame" in ns:
            frame = ns["lammps_frame"]((DUMP % token).splitlines(True), "relax.lammpstrj")
            got["lammps_frame"] = None if frame is None else frame[2][0][1][2]
        for k, v in sorted(got.items()):
            if want is None and v is not None:
                print("%s of %s takes %s as %r" % (k, script, token, v))
            elif want is not None and (v is None or v != want or math.copysign(1, v) != math.copysign(1, want)):
                print("%s of %s takes %s as %r, not %r" % (k, script, token, v, want))
        checked += script == "read_lammps.py"
    for k in held:
        held[k] += k in ns
print("checked %d" % checked)
print(" ".join("%s %d" % (k, n > 0) for k, n in sorted(held.items())))
)");
  // the scripts that take the shared parsing, by their sources
  std::string scripts;
  for (const auto& e : std::filesystem::directory_iterator(std::string(VELTRIS_SOURCE_DIR) + "/src/relax/scripts")) {
    if (e.path().extension() != ".py") continue;
    std::ifstream in(e.path());
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (source.find("\n#@parsing") != std::string::npos) scripts += " " + e.path().filename().string();
  }
  ASSERT_NE(scripts.find(" read_lammps.py"), std::string::npos);
  const auto ran = dir.run("python3 check.py " + testing_support::sh_quote(kTable) + scripts);
  EXPECT_EQ(ran.status, 0) << dir.read(".stderr");
  EXPECT_EQ(ran.out, "checked " + std::to_string(printed_table().size()) + "\nlammps_frame 1 number 1 printed 1 real 1\n");
}

// The scripts check a number's words by hand, without the re module, which
// would cost each start more than its work. The checks take exactly what the
// patterns they stand for took: every word of up to four characters of an
// alphabet that holds each character the patterns judge (ASCII and other
// scripts' digits, signs, points, exponent letters, blanks, a line end, which
// "$" allows at the end) and longer words beside them.
TEST(PrintedNumberTable, TheScriptsHandChecksTakeWhatTheirPatternsTook) {
  relax_testing::ScriptDir dir;
  dir.write("check.py", R"(import itertools
import re
ns = {"__name__": "check", "__file__": "contcar.py"}
exec(open("contcar.py").read(), ns)
energy = {"__name__": "check", "__file__": "getenergy.py"}
exec(open("getenergy.py").read(), energy)
checks = [
    (ns["isprinted"], re.compile(r'^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eEdD][+-]?[0-9]+)?$'), "isprinted"),
    (ns["isint"], re.compile(r'^[+-]?[0-9]+$'), "isint"),
    (energy["decimal"], re.compile(r'^-?[0-9]+\.[0-9]+'), "decimal"),
]
words = ["", "+", "-", ".", "-.", "1.", ".5", "1e5", "1d-3", "1E+", " 1", "1 ", "\u0661", "1\u0661", "\u0661.5",
         "\uff11", "\u00b2", "1\u00b2", "nan", "inf", "-inf", "Infinity", "1e999", "1.0D+01", "-2.5d-2",
         "0.1000+100", "1.0Q+01", "12eV", "1.0.0", "--1", "1e5.0", "1,5", "1_000", "0x1p3", "*******",
         "1\n", "1\n\n", "\n", "1.5\n", "-10.90000000", "-10.9x", "-10.", "10.\u0661", "1e5\n", "1\r", "1\t",
         "+-1", "-+1", "1e+-5", "1ee5", "1de5", "1De5", ".e5", "1.e5", "E5", "00", "+0", "-0.0e-0",
         "123456789012345678901234567890", "1.5 2.5", "\u0130", "\u0131", "\u212a"]
alphabet = "01+-.eEdDx \n\u0661\u00b2"
for n in range(1, 5):
    words.extend("".join(w) for w in itertools.product(alphabet, repeat=n))
checked = 0
for word in words:
    for check, pattern, name in checks:
        want = pattern.match(word) is not None
        if check(word) != want:
            print("%s takes %r: %s" % (name, word, not want))
        checked += 1
print("checked %d" % checked)
)");
  const auto ran = dir.run("python3 check.py");
  EXPECT_EQ(ran.status, 0) << dir.read(".stderr");
  EXPECT_EQ(ran.out.rfind("checked ", 0), 0u) << ran.out;
}

}  // namespace
