// The population log: its layout, the write decision, the round trip through
// the resume reader (touching fields and twins included) and where a resumed
// run goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "base/fatal.h"
#include "surface/driver_support.h"
#include "surface/driver/popu_log.h"
#include "surface/toolkit/xtools.h"

namespace {

using type_popu::popu_type;
using driver_testing::captured;
using driver_testing::substrate;


// One member: Si and O over two substrate Si, as the log's worked example.
void fill_member(type_surface::surface& s, bool relaxed_positions) {
  // The merged order is slab atoms first, then substrate atoms. relaxed, bond_num and posindex
  // follow it with 2 + 2 = 4 entries, while pos and vel hold two. sub_ele and the lattice are not
  // set here, so callers run init_popu first.
  s.ele = {"Si", "O"};
  s.pos = relaxed_positions ? std::vector<base::Vec3>{{0.2480, 0.2533, 0.5987}, {0.7421, 0.2612, 0.6305}}
                            : std::vector<base::Vec3>{{0.25, 0.25, 0.61}, {0.75, 0.25, 0.62}};
  s.vel = {{0.0132, -0.0071, 0.0020}, {-0.0045, 0.0110, -0.0008}};
  s.sub_pos = {{0, 0, 0.4}, {relaxed_positions ? 0.5012 : 0.5, relaxed_positions ? 0.4987 : 0.5,
                             relaxed_positions ? 0.4531 : 0.45}};
  s.relaxed = {true, true, false, true};
  s.bond_num = {3, 2, 4, 4};
  s.posindex = {2, 3, 0, 1};  // 0-based; the log writes them from 1
}


// The text must match to the last blank. An atom line holds the symbol, three coordinates, three
// velocities, the relaxed flag, the bond number and the file position; posindex {2, 3, 0, 1} shows
// up in the last column as 3, 4, 1, 2. vel has no entries for substrate atoms, which are written
// with 0.0000. Atoms_Info counts slab atoms first, then substrate atoms.
const char* const kExample =
    "Parse_Version = 1.1\n"
    "<Generation-1-ini>\n"
    "Pop_size = 1\n"
    "  <Indv-1>\n"
    "  Group_index  0\n"
    "  Gen R\n"
    "  NextGen U\n"
    "  Fitness 0.0\n"
    "  Lattice_Matrix\n"
    "    5.4300    0.0000    0.0000\n"
    "    0.0000    5.4300    0.0000\n"
    "    0.0000    0.0000   25.0000\n"
    "  Atoms_Info 2  2\n"
    "        Si   0.2500   0.2500   0.6100   0.0132  -0.0071   0.0020    T    3    3\n"
    "         O   0.7500   0.2500   0.6200  -0.0045   0.0110  -0.0008    T    2    4\n"
    "        Si   0.0000   0.0000   0.4000   0.0000   0.0000   0.0000    F    4    1\n"
    "        Si   0.5000   0.5000   0.4500   0.0000   0.0000   0.0000    T    4    2\n"
    "  </Indv-1>\n"
    "</Generation-1-ini>\n"
    "<Generation-1-opt>\n"
    "Pop_size = 1\n"
    "  <Indv-1>\n"
    "  Group_index  0\n"
    "  Gen R\n"
    "  NextGen P\n"
    "  Fitness -3.50000000\n"
    "  Lattice_Matrix\n"
    "    5.4300    0.0000    0.0000\n"
    "    0.0000    5.4300    0.0000\n"
    "    0.0000    0.0000   25.0000\n"
    "  Atoms_Info 2  2\n"
    "        Si   0.2480   0.2533   0.5987   0.0132  -0.0071   0.0020    T    3    3\n"
    "         O   0.7421   0.2612   0.6305  -0.0045   0.0110  -0.0008    T    2    4\n"
    "        Si   0.0000   0.0000   0.4000   0.0000   0.0000   0.0000    F    4    1\n"
    "        Si   0.5012   0.4987   0.4531   0.0000   0.0000   0.0000    T    4    2\n"
    "  </Indv-1>\n"
    "</Generation-1-opt>\n";

TEST(SurfaceLog, WritesTheLayoutAndReadsItBack) {
  type_input::input inp;
  inp.pop_size = 1;
  const auto sub = substrate();
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  type_popu::init_popu(*tail, sub);
  tail->gen_method[0] = 'R';
  fill_member(tail->pheno[0], false);
  tail->fit[0] = -7.0;  // an "ini" block shows 0.0 whatever the record holds
  std::ostringstream log;
  popu_log::write_version_line(log);
  const std::string out = captured([&] { popu_log::write_log(log, *tail, inp, "ini"); });
  EXPECT_EQ(out, std::string(43, '~') + "\n>>>Write Population info to VELTRIS.log.\n");
  fill_member(tail->pheno[0], true);
  tail->fit[0] = -3.5;
  tail->next_gen_method[0] = 'P';
  // The name is passed with blanks around it, yet the expected tag is <Generation-1-opt>, so
  // write_log has to trim it.
  captured([&] { popu_log::write_log(log, *tail, inp, " opt "); });
  EXPECT_EQ(log.str(), kExample);

  // Read back into a fresh list: generation 1 complete, no generation 2 left.
  std::unique_ptr<popu_type> h2;
  popu_type* t2 = nullptr;
  type_popu::add_1st_list(h2, t2, inp);
  type_popu::init_popu(*t2, sub);
  std::istringstream in(log.str());
  const std::string text = captured([&] { popu_log::read_log(in, h2, t2, inp, sub); });
  EXPECT_NE(text.find("Reading VELTRIS.log, Parse-Version = 1.1\n"), std::string::npos);
  EXPECT_NE(text.find("Generation-1 done. Add new population to the list\nRe-start from generation 2\n"),
            std::string::npos)
      << text;
  // The message speaks of generation 2, but read_log leaves the list at the finished node and
  // marks it with stage 2. Appending the next generation is left to the caller.
  ASSERT_EQ(t2, h2.get());
  EXPECT_EQ(t2->stage, 2);
  EXPECT_EQ(t2->next, nullptr);
  const auto& s = t2->pheno[0];
  const auto& want = tail->pheno[0];
  EXPECT_EQ(s.ele, want.ele);
  EXPECT_EQ(s.sub_ele, want.sub_ele);
  EXPECT_EQ(s.relaxed, want.relaxed);
  EXPECT_EQ(s.bond_num, want.bond_num);
  EXPECT_EQ(s.posindex, want.posindex);
  for (size_t k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(s.pos[k][c], want.pos[k][c], 1e-12);
      // The opt block is read after the ini block into the same member, so pos_ini ends up with
      // the relaxed 0.2480 and not with the 0.2500 of the ini block.
      EXPECT_NEAR(s.pos_ini[k][c], want.pos[k][c], 1e-12);
      EXPECT_NEAR(s.vel[k][c], want.vel[k][c], 1e-12);
      EXPECT_NEAR(s.sub_pos[k][c], want.sub_pos[k][c], 1e-12);
    }
  EXPECT_EQ(s.lat_matrix, want.lat_matrix);
  EXPECT_DOUBLE_EQ(t2->fit[0], -3.5);
  EXPECT_EQ(t2->gen_method[0], 'R');
  EXPECT_EQ(t2->next_gen_method[0], 'P');
  EXPECT_TRUE(t2->structdone[0] && t2->relaxdone[0]);
}

// Fixed-width output leaves no blank between neighbours once a number fills its field. A reader
// that splits on blanks would take several values for one word, so this one has to go by column.
TEST(SurfaceLog, TouchingFieldsReadBackByColumn) {
  type_input::input inp;
  inp.pop_size = 1;
  const auto sub = substrate();
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  type_popu::init_popu(*tail, sub);
  fill_member(tail->pheno[0], true);
  // Values that fill all nine columns of their F9.4 field and touch the field before.
  tail->pheno[0].pos[0] = {-123.4567, 1000.25, -999.5};
  tail->pheno[0].vel[1] = {4321.0, -100.0, 9999.9999};
  tail->pheno[0].bond_num[0] = 12345;
  // The failure score is logged as a plain 610612509.00000000 and must come back exactly, or a
  // failed member would pass for a scored one after a resume.
  tail->fit[0] = xtools::kFailure;
  std::ostringstream log;
  popu_log::write_version_line(log);
  captured([&] {
    popu_log::write_log(log, *tail, inp, "ini");
    popu_log::write_log(log, *tail, inp, "opt");
  });
  EXPECT_NE(log.str().find("        Si-123.45671000.2500-999.5000"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("  Fitness 610612509.00000000\n"), std::string::npos);
  std::unique_ptr<popu_type> h2;
  popu_type* t2 = nullptr;
  type_popu::add_1st_list(h2, t2, inp);
  std::istringstream in(log.str());
  captured([&] { popu_log::read_log(in, h2, t2, inp, sub); });
  EXPECT_EQ(t2->stage, 2);
  const auto& s = t2->pheno[0];
  EXPECT_DOUBLE_EQ(s.pos[0][0], -123.4567);
  EXPECT_DOUBLE_EQ(s.pos[0][1], 1000.25);
  EXPECT_DOUBLE_EQ(s.pos[0][2], -999.5);
  EXPECT_DOUBLE_EQ(s.vel[1][0], 4321.0);
  EXPECT_DOUBLE_EQ(s.vel[1][1], -100.0);
  EXPECT_DOUBLE_EQ(s.vel[1][2], 9999.9999);
  EXPECT_EQ(s.bond_num[0], 12345);
  EXPECT_DOUBLE_EQ(t2->fit[0], xtools::kFailure);
}

// Under Fortran's format rules a number wider than its field turns into asterisks and is lost.
// Here such values must be written in full, and their neighbours must still be found by the
// reader.
TEST(SurfaceLog, ValuesTooWideForTheirFieldsAreWrittenSoTheyReadBack) {
  type_input::input inp;
  inp.pop_size = 1;
  const auto sub = substrate();
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  type_popu::init_popu(*tail, sub);
  fill_member(tail->pheno[0], true);
  tail->fit[0] = -1.25e30;                     // past F32.8
  tail->pheno[0].lat_matrix[2][2] = 12345.5;   // past F8.4
  // -1234.5000 needs ten characters and 10000000.0000 thirteen, while the 0.5 between them fits.
  // The reader thus meets a normal field between two widened ones on one line.
  tail->pheno[0].vel[0] = {-1234.5, 0.5, 1e7};  // past F9.4
  std::ostringstream log;
  popu_log::write_version_line(log);
  captured([&] {
    popu_log::write_log(log, *tail, inp, "ini");
    popu_log::write_log(log, *tail, inp, "opt");
  });
  EXPECT_EQ(log.str().find('*'), std::string::npos) << log.str();
  std::unique_ptr<popu_type> h2;
  popu_type* t2 = nullptr;
  type_popu::add_1st_list(h2, t2, inp);
  std::istringstream in(log.str());
  captured([&] { popu_log::read_log(in, h2, t2, inp, sub); });
  ASSERT_EQ(t2->stage, 2);
  EXPECT_DOUBLE_EQ(t2->fit[0], -1.25e30);
  const auto& s = t2->pheno[0];
  EXPECT_DOUBLE_EQ(s.lat_matrix[2][2], 12345.5);
  EXPECT_DOUBLE_EQ(s.vel[0][0], -1234.5);
  EXPECT_DOUBLE_EQ(s.vel[0][2], 1e7);
  EXPECT_DOUBLE_EQ(s.pos[0][1], 0.2533);
  EXPECT_DOUBLE_EQ(s.vel[1][0], -0.0045);  // the next line keeps its columns
  EXPECT_EQ(s.posindex, tail->pheno[0].posindex);
}

// With a twin surface the merged order is slab atoms, their mirrored copies, then the substrate:
// six atoms here, and posindex covers them all. Both file orders are tried because a reader that
// assumed one fixed order would pass with one and fail with the other.
TEST(SurfaceLog, TwinCopiesAndTheirFileOrderAreRebuilt) {
  for (const bool grouped : {true, false}) {
    type_input::input inp;
    inp.pop_size = 1;
    inp.twin_surface = 2;  // mirror in z about the substrate's mid-height
    const auto sub = substrate();
    std::unique_ptr<popu_type> head;
    popu_type* tail = nullptr;
    type_popu::add_1st_list(head, tail, inp);
    type_popu::init_popu(*tail, sub);
    auto& s = tail->pheno[0];
    fill_member(s, false);
    s.twin_surface = 2;
    s.pos_twn.assign(2, {});
    type_surface::build_twin_surf(s, inp);
    // The file order of the external code: species-grouped (POSCAR-like) or merged.
    std::vector<std::string> merged{"Si", "O", "Si", "O", "Si", "Si"};
    if (grouped)
      xtools::count_posindex(merged, s.posindex);
    else
      s.posindex = {0, 1, 2, 3, 4, 5};
    std::ostringstream log;
    popu_log::write_version_line(log);
    captured([&] { popu_log::write_log(log, *tail, inp, "ini"); });
    // Twin copies are counted with the slab: two originals plus two copies give 4, and the
    // substrate count stays 2.
    EXPECT_NE(log.str().find("  Atoms_Info 4  2\n"), std::string::npos);

    std::unique_ptr<popu_type> h2;
    popu_type* t2 = nullptr;
    type_popu::add_1st_list(h2, t2, inp);
    std::istringstream in(log.str());
    const std::string text = captured([&] { popu_log::read_log(in, h2, t2, inp, sub); });
    EXPECT_EQ(t2->stage, 1);
    const auto& r = t2->pheno[0];
    EXPECT_EQ(r.posindex, s.posindex) << grouped;
    ASSERT_EQ(r.pos_twn.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.pos_twn[k][c], s.pos_twn[k][c], 1e-12);
    EXPECT_EQ(r.twin_surface, 2);
    EXPECT_NE(text.find("Re-start from generation 1\n tail0posindex"), std::string::npos) << text;
  }
}

// A log of `gens` complete generations of two members, optionally cut.
std::string two_member_log(int gens, const type_input::input& inp, const type_subs::subs_type& sub) {
  // inp.pop_size must be 2, since fit is given two values below. The geometry is the same
  // throughout and fitness tells the members apart: -g and -2g in generation g, so member 2 of
  // generation 3 has -6.0.
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  type_popu::add_1st_list(head, tail, inp);
  std::ostringstream log;
  popu_log::write_version_line(log);
  for (int g = 1; g <= gens; ++g) {
    // add_list numbers the new node one above the value it is given, so g - 1 yields generation g.
    if (g > 1) type_popu::add_list(tail, inp, g - 1);
    type_popu::init_popu(*tail, sub);
    for (auto& s : tail->pheno) fill_member(s, false);
    tail->fit = {-1.0 * g, -2.0 * g};
    captured([&] {
      popu_log::write_log(log, *tail, inp, "ini");
      popu_log::write_log(log, *tail, inp, "opt");
    });
  }
  return log.str();
}

// head owns the nodes and tail points into them. The nodes live on the heap, so tail stays valid
// when the struct is returned, but not beyond the life of head.
struct Resumed {
  std::unique_ptr<popu_type> head;
  popu_type* tail = nullptr;
  std::string out;
};

Resumed resume(const std::string& text, const type_input::input& inp, const type_subs::subs_type& sub) {
  Resumed r;
  type_popu::add_1st_list(r.head, r.tail, inp);
  // The node gets its substrate before the log is read. A log without blocks leaves that in place,
  // so a fresh start still finds both substrate atoms.
  type_popu::init_popu(*r.tail, sub);
  std::istringstream in(text);
  r.out = captured([&] { popu_log::read_log(in, r.head, r.tail, inp, sub); });
  return r;
}

// Each scope gives read_log a log that is whole, cut or altered at another place. For the cut
// logs, stage sums up what was found of the last generation: 0 for no complete block, 1 for a
// complete ini block, 2 for the opt block too.
TEST(SurfaceLog, ResumePointFollowsWhatTheLogHolds) {
  type_input::input inp;
  inp.pop_size = 2;
  const auto sub = substrate();
  const std::string full = two_member_log(3, inp, sub);
  const auto cut_before = [&full](const std::string& mark) { return full.substr(0, full.find(mark)); };

  // Only the version line, or nothing at all: start afresh at generation 1
  // with the first node intact.
  for (const std::string& text : {std::string("Parse_Version = 1.1\n"), std::string()}) {
    Resumed r = resume(text, inp, sub);
    ASSERT_EQ(r.tail, r.head.get());
    EXPECT_EQ(r.tail->generation, 1);
    EXPECT_EQ(r.tail->stage, 0);
    EXPECT_EQ(r.tail->pheno.size(), 2u);
    EXPECT_EQ(r.tail->pheno[0].sub_ele.size(), 2u);
    EXPECT_NE(r.out.find("Re-start from generation 1\n"), std::string::npos) << r.out;
  }
  {
    Resumed r = resume(full, inp, sub);
    EXPECT_EQ(r.tail->generation, 3);
    EXPECT_EQ(r.tail->stage, 2);
    EXPECT_EQ(r.tail->next, nullptr);
    EXPECT_DOUBLE_EQ(r.tail->fit[1], -6.0);
    EXPECT_NE(r.out.find("Generation-3 done. Add new population to the list\nRe-start from generation 4\n"),
              std::string::npos);
  }
  {
    Resumed r = resume(cut_before("<Generation-3-opt>"), inp, sub);
    EXPECT_EQ(r.tail->generation, 3);
    EXPECT_EQ(r.tail->stage, 1);
    EXPECT_EQ(r.tail->structdone, (std::vector<bool>{true, true}));
    EXPECT_EQ(r.tail->relaxdone, (std::vector<bool>{false, false}));
    // Resumed at stage 1: the "ini" block is not written again, the "opt" block is.
    std::ostringstream more;
    EXPECT_EQ(captured([&] { popu_log::write_log(more, *r.tail, inp, "ini"); }), "");
    EXPECT_TRUE(more.str().empty());
    captured([&] { popu_log::write_log(more, *r.tail, inp, "opt"); });
    EXPECT_EQ(more.str().rfind("<Generation-3-opt>\n", 0), 0u);
  }
  {
    // The "ini" block of generation 2 cut after its first member.
    const std::string text = full.substr(0, full.find("  <Indv-2>", full.find("<Generation-2-ini>")));
    Resumed r = resume(text, inp, sub);
    EXPECT_EQ(r.tail->generation, 2);
    EXPECT_EQ(r.tail->stage, 0);
    // The member read before the cut is kept. The other stays as a new one, without a structure
    // and with gen_method 'U', the state from which settle_gen_method has a member made at random.
    EXPECT_EQ(r.tail->structdone, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.tail->gen_method[1], 'U');
    EXPECT_NE(r.out.find("Stopped at Indv-2\n STOP-INDV,POS1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Re-start from generation 2\n"), std::string::npos);
  }
  {
    // A field that is there but does not read stops the resume with a framed
    // error naming its generation; a field the log ends in (a cut-off write)
    // only ends the restore there.
    struct Bad {
      std::string from, to;
      const char* field;
    };
    // Asterisks are what Fortran prints for a number that does not fit its field. "nan-ish" begins
    // with a word that strtod accepts as a number, so a reader that ignores the rest of the word
    // would let it through.
    const std::vector<Bad> bad = {{"  Fitness -2.00000000", "  Fitness ********", "Fitness"},
                                  {"  Fitness -2.00000000", "  Fitness nan-ish", "Fitness"},
                                  {"    5.4300    0.0000    0.0000", "  ********    0.0000    0.0000", "Lattice_Matrix"},
                                  {"  Atoms_Info 2  2", "  Atoms_Info ** 2", "Atoms_Info"}};
    for (const Bad& b : bad) {
      std::string text = full;
      // The search starts at the opt tag of generation 2 because the same strings occur earlier:
      // -2.00000000 is also the fitness of member 2 in generation 1.
      const size_t at = text.find(b.from, text.find("<Generation-2-opt>"));
      ASSERT_NE(at, std::string::npos) << b.from;
      text.replace(at, b.from.size(), b.to);
      std::unique_ptr<popu_type> head;
      popu_type* tail = nullptr;
      type_popu::add_1st_list(head, tail, inp);
      std::istringstream in(text);
      // Capture is opened and closed by hand. read_log throws here, and inside captured() the
      // throw would skip GetCapturedStdout and leave the capture open for the next user.
      testing::internal::CaptureStdout();
      try {
        popu_log::read_log(in, head, tail, inp, sub);
        ADD_FAILURE() << "an unreadable " << b.field << " must stop the resume";
      } catch (const base::ProgramStop& s) {
        EXPECT_EQ(s.status(), 1);
        EXPECT_NE(s.text().find(std::string(base::kFrameRule)), std::string::npos) << s.text();
        EXPECT_NE(s.text().find("generation 2"), std::string::npos) << s.text();
        EXPECT_NE(s.text().find(b.field), std::string::npos) << s.text();
      }
      testing::internal::GetCapturedStdout();
    }
    std::string text = cut_before("<Generation-2-ini>");
    // "  Fitness " takes ten characters, so adding 11 leaves a lone minus sign at the end. The
    // match is in the opt block, as ini blocks show 0.0.
    text.resize(text.find("  Fitness -2.00000000") + 11);  // the write stopped inside the value
    Resumed r = resume(text, inp, sub);
    EXPECT_EQ(r.tail->generation, 1);
    EXPECT_LT(r.tail->stage, 2);
  }
  {
    // A block that ends right after its open tag restores nothing.
    Resumed r = resume("Parse_Version = 1.1\n<Generation-1-ini>\n", inp, sub);
    EXPECT_EQ(r.tail->generation, 1);
    EXPECT_EQ(r.tail->stage, 0);
    EXPECT_EQ(r.tail->structdone, (std::vector<bool>{false, false}));
  }
  {
    // Just the version line is swapped; the three complete generations stay in the text. read_log
    // prints the version it found and restores nothing, without a restart message.
    Resumed r = resume("Parse_Version = 2.0\n" + full.substr(full.find('\n') + 1), inp, sub);
    EXPECT_EQ(r.out, "Reading VELTRIS.log, Parse-Version = 2.0\n");
    EXPECT_EQ(r.tail->stage, 0);
  }
  {
    // The log was written for 2 members and the input asks for 3. Node arrays are sized from the
    // input, so read_log stops with status 1 and names both numbers.
    type_input::input other = inp;
    other.pop_size = 3;
    std::unique_ptr<popu_type> head;
    popu_type* tail = nullptr;
    type_popu::add_1st_list(head, tail, other);
    std::istringstream in(full);
    testing::internal::CaptureStdout();
    try {
      popu_log::read_log(in, head, tail, other, sub);
      ADD_FAILURE() << "a population of another size must stop the run";
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Population size are different from last run. 2; Now: 3. I have to stop."),
              std::string::npos);
  }
}

TEST(SurfaceLog, BlocksAlreadyInTheLogAreNotWrittenAgain) {
  type_input::input inp;
  // Without members a block shrinks to its tags and the Pop_size line, so the bare node needs no
  // arrays and the text can be compared whole.
  inp.pop_size = 0;
  popu_type node;
  node.generation = 4;
  const auto written = [&](int stage, bool split, const std::string& name) {
    node.stage = stage;
    inp.split = split;
    std::ostringstream log;
    captured([&] { popu_log::write_log(log, node, inp, name); });
    return log.str();
  };
  EXPECT_EQ(written(0, false, "ini"), "<Generation-4-ini>\nPop_size = 0\n</Generation-4-ini>\n");
  // The ini block is written at stage 0 and held back from stage 1 on; the opt block is still
  // written at stage 1 and held back at stage 2. A second copy would give read_log two blocks with
  // the same tag.
  EXPECT_EQ(written(1, false, "ini"), "");
  EXPECT_NE(written(1, false, "opt"), "");
  EXPECT_EQ(written(2, false, "opt"), "");
  // a split start resumes its generation like a pickup: no block twice
  EXPECT_EQ(written(2, true, "ini"), "");
  EXPECT_EQ(written(1, true, "ini"), "");
  EXPECT_NE(written(1, true, "opt"), "");
}

}  // namespace
