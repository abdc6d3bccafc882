// Substrate files (ASE-written POSCARs, the selective CIF of the toolkit's
// writer) and the interface builder on worked cells.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "base/fatal.h"
#include "support/tempdir.h"
#include "surface/substrate/type_subs.h"
#include "surface/toolkit/xtools.h"
#include "xtools_support.h"

namespace {

using type_subs::subs_type;

// Returns the stop's text, or a sentinel when f returns normally. substrate_fault compares against
// that exact sentinel to recognise a usable file, so the two must change together.
std::string subs_stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), 1);
    return stop.text();
  }
  return "<no stop>";
}

TEST(Substrate, PoscarAndCifFormsAsAseReadsThem) {
  testing_support::TempDir dir;
  // The toolkit's selective CIF, as the substrate builder writes it.
  base::Mat3 lat{};
  // Hexagonal cell: edges 5, 5 and 20 with 120 degrees between a and b. Mode 1 builds the matrix
  // from lengths and radians.
  xtools::lat2mat(std::array<double, 6>{5, 5, 20, M_PI / 2, M_PI / 2, 2 * M_PI / 3}, lat, 1);
  // Written before the script runs, because ASE reads subs.cif in it. The mixed flags must come
  // back unchanged in the relaxed list.
  xtools::write_cif_select("subs", lat, {"Ti", "O", "O"}, {{0, 0, 0.1}, {0.3, 0.3, 0.1}, {0.7, 0.7, 0.2}},
                           {true, false, true}, "subs.cif");
  // The same six atoms are written as four POSCAR layouts, two of them with atom 1 fixed in all
  // directions. ASE then reads the file sel back, so the expected flags are its own reading of
  // what it wrote: 0 for a fixed atom and 1 for a free one.
  const auto run = surface_testing::python(
      "from ase import Atoms\nimport ase.io\nfrom ase.constraints import FixScaled\n"
      "a = Atoms('Si2O4', scaled_positions=[[0,0,0],[.5,.5,.5],[.1,.2,.3],[.4,.5,.6],[.7,.8,.9],[.2,.1,.05]],\n"
      "          cell=[[4,0,0],[1,5,0],[0.5,0.2,6]], pbc=True)\n"
      "ase.io.write('direct', a, format='vasp', direct=True, vasp5=False, label='Si_O')\n"
      "ase.io.write('cart', a, format='vasp', direct=False, vasp5=True)\n"
      "a.set_constraint(FixScaled(a.cell, 1, [True, True, True]))\n"
      "ase.io.write('sel', a, format='vasp', direct=True, vasp5=True)\n"
      "ase.io.write('selcart', a, format='vasp', direct=False, vasp5=True)\n"
      "out = [float(v) for v in list(a.cell[:].flatten()) + list(a.get_scaled_positions().flatten())]\n"
      "b = ase.io.read('sel', format='vasp')\n"
      "fixed = set()\nfor c in b.constraints:\n    fixed.update(int(i) for i in c.index)\n"
      "out += [0.0 if i in fixed else 1.0 for i in range(6)]\n"
      "s = ase.io.read('subs.cif')\nout += [float(v) for v in list(s.cell[:].flatten()) + list(s.get_scaled_positions(wrap=False).flatten())]\n"
      "open('ref', 'w').write(' '.join('%.10f' % v for v in out))\n");
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream ref("ref");
  std::vector<double> r((std::istream_iterator<double>(ref)), std::istream_iterator<double>());
  // Layout of r: lattice from 0, fractions from 9, free flags from 27, then the CIF's cell from 33
  // and its fractions from 42.
  ASSERT_EQ(r.size(), 9u + 18 + 6 + 9 + 9);
  // All four layouts are held to the same fractional reference, so the Cartesian ones must be
  // converted on reading. The file direct has no symbol line and takes its species from the title.
  for (const std::string f : {"direct", "cart", "sel", "selcart"}) {
    subs_type s;
    bool ok = false;
    type_subs::read_subs(s, f, ok);
    ASSERT_TRUE(ok) << f;
    ASSERT_EQ(s.subele.size(), 6u) << f;
    EXPECT_EQ(s.subele[0], "Si");
    EXPECT_EQ(s.subele[2], "O");
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.subs_lat[i][v], r[3 * v + i], 1e-8) << f;
    for (size_t k = 0; k < 6; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.subpos[k][i], r[9 + 3 * k + i], 1e-7) << f << " atom " << k;
    const bool sel = f == "sel" || f == "selcart";
    // An atom is free only if the file carries selective flags and ASE sees it as free. In direct
    // and cart every atom must come out fixed.
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(s.relaxed[k], sel && r[27 + k] == 1.0) << f << " atom " << k;
  }
  subs_type s;
  bool ok = false;
  type_subs::read_subs(s, "subs.cif", ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.subele, (std::vector<std::string>{"Ti", "O", "O"}));
  EXPECT_EQ(s.relaxed, (std::vector<bool>{true, false, true}));
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.subs_lat[i][v], r[33 + 3 * v + i], 1e-5);
  for (size_t k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.subpos[k][i], r[42 + 3 * k + i], 1e-5);
}

TEST(Substrate, ScalesTitlesFailuresAndUnknownSymbols) {
  testing_support::TempDir dir;
  // Compact layout with several variations at once: species split from the title Ti-O, one scale
  // factor per axis, and lower-case keywords. The counts 2 and 4 assign the species in title
  // order.
  std::ofstream("p1") << "Ti-O\n 1 2 3\n1 0 0\n0 1 0\n0 0 1\n2 4\nselective\ndirect\n"
                         "0 0 0 F T T\n1.25 0 0 T F F\n0 0 0 F F F\n0 0 0 F F F\n0 0 0 F F F\n-0.1 0 0 T T T\n";
  subs_type s;
  bool ok = false;
  type_subs::vasp_subs(s, "p1", ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.subele, (std::vector<std::string>{"Ti", "Ti", "O", "O", "O", "O"}));
  EXPECT_EQ(s.subs_lat[1][1], 2.0);
  EXPECT_EQ(s.subs_lat[2][2], 3.0);
  // Fractions outside the cell are stored as written, not wrapped.
  EXPECT_EQ(s.subpos[1][0], 1.25);
  EXPECT_EQ(s.subpos[5][0], -0.1);
  // The first of the three flags decides: F T T reads as fixed and T F F as free.
  EXPECT_EQ(s.relaxed, (std::vector<bool>{false, true, false, false, false, true}));
  // Without a selective line every atom is fixed, flags or not.
  std::ofstream("p2") << "Si\n2 0 0\n1 0 0\n0 1 0\n0 0 1\n1\nDirect\n0.5 0.5 0.5 T T T\n";
  type_subs::vasp_subs(s, "p2", ok);
  ASSERT_TRUE(ok);
  // A scale line of 2 0 0 means one common factor, so z is scaled by 2 as well and not by 0.
  EXPECT_EQ(s.subs_lat[2][2], 2.0);
  EXPECT_EQ(s.relaxed, (std::vector<bool>{false}));
  // A missing file: one line per reader, record unchanged.
  testing::internal::CaptureStdout();
  // The blanks around the name are trimmed, as the messages show. The atom count of 1 checked
  // below is still that of p2, so a failed read leaves the earlier record in place.
  type_subs::read_subs(s, " none.surf ", ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Substrate file none.surf not read.\nSubstrate file none.surf not read.\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.subele.size(), 1u);
  // Neither form: no cell, or a cell without atoms, is no substrate.
  std::ofstream("x.cif") << "data_x\n_title nothing\n";
  type_subs::read_subs(s, "x.cif", ok);
  EXPECT_FALSE(ok);
  std::ofstream("y.cif") << "data_y\n_cell_length_a 3\n_cell_length_b 3\n_cell_length_c 3\n"
                            "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  type_subs::read_subs(s, "y.cif", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.subele.size(), 1u);
  // Without a symbol line the species name comes from the title, so the problem points to the
  // first line of the file. This overload returns the reason as text for the caller.
  std::ofstream("z") << "Xq\n1\n1 0 0\n0 1 0\n0 0 1\n1\nDirect\n0 0 0\n";
  std::string problem;
  type_subs::read_subs(s, "z", ok, problem);
  EXPECT_FALSE(ok);
  EXPECT_EQ(problem, "line 1: 'Xq' is no element symbol");
  // Only the per-atom lists are emptied. The cell keeps the 2.0 read from p2, which the failed
  // reads in between did not touch either.
  type_subs::dealloc_subs(s);
  EXPECT_TRUE(s.subele.empty() && s.subpos.empty() && s.relaxed.empty());
  EXPECT_EQ(s.subs_lat[2][2], 2.0);
}

// What the search sees of a substrate file: the reader's problem (which the
// driver frames) or the check's framed error; empty when the file is usable.
std::string substrate_fault(const std::string& text) {
  std::ofstream("SUBSTRATE.surf") << text;
  subs_type s;
  bool ok = false;
  std::string problem;
  // The readers' own messages are captured and dropped; only the problem text and the stop matter
  // here.
  testing::internal::CaptureStdout();
  type_subs::read_subs(s, "SUBSTRATE.surf", ok, problem);
  testing::internal::GetCapturedStdout();
  // A reader that fails without giving a reason yields a marker, so it cannot be taken for a
  // usable file.
  if (!ok) return problem.empty() ? "<not read>" : problem;
  const std::string stop = subs_stop_text([&] { type_subs::check_subs(s, "SUBSTRATE.surf"); });
  if (stop == "<no stop>") return {};
  // rfind with start 0 can match only at the beginning, so the stop must open with the frame rule.
  // The file name must appear in it too.
  EXPECT_EQ(stop.rfind(std::string(base::kFrameRule), 0), 0u) << stop;
  EXPECT_NE(stop.find("SUBSTRATE.surf"), std::string::npos) << stop;
  return stop;
}

TEST(Substrate, MalformedFilesNameTheLineAndTheFault) {
  testing_support::TempDir dir;
  // Six lines, so the atom count is always the file's seventh. With the two lines of sel the first
  // atom is on the tenth, and with Direct alone on the ninth; the expected messages depend on
  // this.
  const std::string head = "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n";
  const std::string sel = "Selective dynamics\nDirect\n";
  const std::string good = head + "2\n" + sel + "0 0 0.4 F F F\n0.5 0.5 0.45 T T T\n";
  // The unaltered file must pass first, so that a fault reported below comes from the change made
  // in that row.
  ASSERT_EQ(substrate_fault(good), "");
  struct Case {
    // A fragment that must occur somewhere in the result, not the whole message.
    std::string text, fault;
  };
  // A comma separates values, so 1,2 -2147483649 holds three coordinates and 0x1f lands in the
  // first flag. Hexadecimal and nan are refused as numbers. The distance check sees through the
  // boundary: z of 0.005 and 0.995 in a cell of 25 are 0.25 apart. The vectors without volume all
  // have y = 0, so their determinant vanishes.
  const std::vector<Case> cases = {
      {head + "2\n" + sel + "0 0 0.4 F F F\n1,2 -2147483649 0x1f\n", "line 11: three relax flags"},
      {head + "2\n" + sel + "0 0 0.4 F F F\n1,2 -2147483649 0x1f T T\n", "line 11: relax flag '0x1f' is neither T nor F"},
      {head + "2\nDirect\n0 0 0.4\n1,2 -2147483649 0x1f\n", "line 10: fractional coordinate -2147483649"},
      {head + "2\nDirect\n0 0 0.4\n0x10 0 0.45\n", "line 10: coordinate '0x10' is not a number"},
      {head + "2\nDirect\n0 0 0.4\nnan 0 0.45\n", "line 10: coordinate 'nan' is not a number"},
      {"Si$(id)\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi$(id)\n2\nDirect\n0 0 0.4\n0.5 0.5 0.45\n",
       "line 6: 'Si$(id)' is no element symbol"},
      {head + "3\n" + sel + "0 0 0.4 F F F\n0.5 0.5 0.45 T T T\n0.5 0.5 0.45 T T T\n",
       "line 11 and line 12: two atoms closer than 0.50 A"},
      {head + "2\n" + sel + "0 0 0.005 F F F\n0 0 0.995 T T T\n", "line 10 and line 11: two atoms closer"},
      {"Si\n1.0\n5.43 0 0\n1 0 3\n0 0 25\nSi\n2\nDirect\n0 0 0.4\n0.5 0.5 0.45\n",
       "lines 3-5: the three cell vectors span no volume"},
      {head + "2\n" + sel + "0 0 0.4 F F F\n", "the file ends after 1 of 2 atoms"},
      {"Si\nabc\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n1\nDirect\n0 0 0.4\n", "line 2: the scale factor 'abc'"},
      {"Si\n1.0\n5.43 0\n0 5.43 0\n0 0 25\nSi\n1\nDirect\n0 0 0.4\n", "line 3: a cell vector needs three numbers"},
      {head + "-1\nDirect\n0 0 0.4\n", "line 7: atom count '-1'"},
      {head + "2 1\nDirect\n0 0 0.4\n", "line 7: 2 atom counts for 1 species"},
      {"data_x\n_cell_length_a 3\n", "not a substrate CIF"},
      // A CIF's atoms are named by their place among the atom rows.
      {"data_x\n_cell_length_a 5\n_cell_length_b 5\n_cell_length_c 20\n_cell_angle_alpha 90\n"
       "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
       "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nSi1 Si 0 0 0.4\nSi2 Si 0.5 0.5 0.45\n"
       "Si3 Si 0.5 0.5 0.45\n",
       "atom 2 and atom 3: two atoms closer than 0.50 A"},
  };
  // The second call runs only if the check fails, to show the text obtained. It rewrites the file
  // from scratch, so it repeats the first.
  for (const Case& c : cases) EXPECT_NE(substrate_fault(c.text).find(c.fault), std::string::npos) << c.text << "\n" << substrate_fault(c.text);
}

// Two-atom slab on a 5 by 5 base with z given as fractions of c. The two atoms get opposite flags,
// so a mix-up in the order of the combined list would show.
subs_type slab(double c, double z1, double z2, bool flag) {
  subs_type s;
  s.subs_lat = {{{5, 0, 0}, {0, 5, 0}, {0, 0, c}}};
  s.subele = {"Si", "O"};
  s.subpos = {{0.1, 0.2, z1}, {0.3, 0.4, z2}};
  s.relaxed = {flag, !flag};
  return s;
}

TEST(Substrate, InterfaceOfTwoSubstrates) {
  // Along z the atoms stand at 2 and 7 in the first slab and at 5 and 10 in the second, so both
  // are 5 thick.
  const subs_type s1 = slab(20, 0.1, 0.35, true), s2 = slab(25, 0.2, 0.4, false);
  struct Case {
    int twin;
    // All heights are lengths, divided by the cell height c before comparing. z lists the first
    // slab's atoms, then the second's; box and twn hold the lower and upper limits of the two
    // regions.
    double ta, c, z[4], box[2], twn[2];
  };
  // The second slab is turned over: its O, higher in s2, ends up below its Si. Without a twin, the
  // slabs span 9.5 to 14.5 and 18.5 to 23.5 in a cell of 29, and box lies in the gap of 4 with 0.5
  // spare on each side. With a twin, the gap repeats across the cell boundary, so c = 5 + 4 + 5 +
  // 4 = 18.
  for (const Case& k : {Case{0, 0, 29, {9.5, 14.5, 23.5, 18.5}, {15, 18}, {24, 27}},
                        Case{2, 0, 18, {0, 5, 14, 9}, {5.5, 8.5}, {14.5, 17.5}},
                        Case{1, 2.5, 18, {0, 5, 14, 9}, {5.5, 8.5}, {14.5, 17.5}}}) {
    SCOPED_TRACE("twin " + std::to_string(k.twin));
    subs_type out;
    out.subele = {"X"};  // a result of another size is resized
    // The starting limits are neither 0 nor 1, so the checks on x and y show that they were reset
    // to the full cell.
    type_subs::Box box{{{0.2, 0.3}, {0.2, 0.3}, {0, 0}}}, twn = box;
    type_subs::gen_interf_sub(s1, s2, k.ta, 0, 2.0, 1.0, 0.5, k.twin, out, box, twn, false);
    ASSERT_EQ(out.subele, (std::vector<std::string>{"Si", "O", "Si", "O"}));
    // The flags follow the atoms: those of s1 first, then those of s2.
    EXPECT_EQ(out.relaxed, (std::vector<bool>{true, false, false, true}));
    EXPECT_NEAR(out.subs_lat[2][2], k.c, 1e-9);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.subpos[i][2], k.z[i] / k.c, 1e-9) << i;
    EXPECT_NEAR(box[2][0], k.box[0] / k.c, 1e-9);
    EXPECT_NEAR(box[2][1], k.box[1] / k.c, 1e-9);
    EXPECT_NEAR(twn[2][0], k.twn[0] / k.c, 1e-9);
    EXPECT_NEAR(twn[2][1], k.twn[1] / k.c, 1e-9);
    EXPECT_EQ(box[0][0], 0.0);
    EXPECT_EQ(twn[1][1], 1.0);
    EXPECT_EQ(out.zero1, k.ta);
    if (k.twin == 1) {
      // The second slab is displaced by 2.5, and c leans by twice that so that the interface
      // across the boundary matches. The x shift is this tilt times the lower slab's share of the
      // height, 5 * 5/18.
      EXPECT_NEAR(out.subs_lat[0][2], 5.0, 1e-9);
      EXPECT_NEAR(out.shift_x, 25.0 / 18.0, 1e-9);
      EXPECT_NEAR(out.shift_y, 0.0, 1e-12);
      // Cartesian positions as before the tilt: the upper atoms moved by a/2.
      base::Vec3 c{};
      xtools::dire2car(out.subpos[2], out.subs_lat, c);
      // Adding two cell lengths before fmod keeps the argument positive, since fmod returns the
      // sign of its first operand.
      const double x = std::fmod(c[0] + 10.0, 5.0);  // up to a lattice translation
      EXPECT_NEAR(x, (0.1 + 0.5) * 5, 1e-9);
      EXPECT_NEAR(c[2], 14.0, 1e-9);
      // After the tilt the fractions must lie in the half-open range, so 1 itself is not allowed.
      for (const auto& p : out.subpos)
        for (double x : p) EXPECT_TRUE(x >= 0 && x < 1);
    } else {
      EXPECT_EQ(out.shift_x, 0.0);
    }
  }
  // Limits kept; a twin cell with no x extent of a + b is refused.
  subs_type out;
  type_subs::Box box{{{0.2, 0.3}, {0.4, 0.5}, {0, 0}}}, twn = box;
  // The final true keeps the given x and y limits, while the z limits are still computed. With 1.0
  // in place of 0.5 as the seventh argument the region fills the whole gap, from 14.5 to 18.5.
  type_subs::gen_interf_sub(s1, s2, 0, 0, 2.0, 1.0, 1.0, 0, out, box, twn, true);
  EXPECT_EQ(box[1][0], 0.4);
  EXPECT_NEAR(box[2][0], 14.5 / 29, 1e-9);
  EXPECT_NEAR(box[2][1], 18.5 / 29, 1e-9);
  subs_type skew = slab(20, 0.1, 0.35, true);
  // The x component of b is 10 * cos(120 degrees) = -5, which cancels the 5 of a.
  xtools::lat2mat(std::array<double, 6>{5, 10, 20, M_PI / 2, M_PI / 2, 2 * M_PI / 3}, skew.subs_lat, 1);
  const std::string msg = subs_stop_text([&] { type_subs::gen_interf_sub(skew, s2, 0, 0, 2, 1, 0.5, 1, out, box, twn, false); });
  EXPECT_NE(msg.find("TWIN_INTERFACE"), std::string::npos) << msg;
}

}  // namespace
