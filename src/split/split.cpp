// The split-mode writers, the dispatcher and the collector.
#include "split/split.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/noticenames.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "cluster/buildcluster.h"
#include "input/constrinfomodule.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/codeblocks.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace {

const inputmodule::input_paras_type& paras() { return inputmodule::t_input_paras; }
struct_type& member(int i) { return structmodule::t_gstruct[i - 1]; }
std::string num(int i) { return relax::digits(i); }
// What every writer writes: the member's own atoms, never its slot's allocation.
struct_type held(int i) { return relax::held_member(member(i)); }

void box_cluster(struct_type& s) {
  const auto& p = paras();
  buildcluster({p.vacancy[0], p.vacancy[1], p.vacancy[2]}, s.natom, s.lat_matrix, s.pos);
}

std::vector<int> counts_of(const struct_type& s) {
  return std::vector<int>(s.type_num.begin(), s.type_num.begin() + s.num_species);
}

// The marks of special atoms, when the run has any (cell.dat read at start).
const std::vector<char>* fixed_marks() { return &constrinfomodule::latom; }

void remove_names(const std::vector<std::string>& names) {
  std::error_code ec;
  for (const auto& n : names) fs::remove(n, ec);
}

// A member's files are there only when its run left them; one that is there
// but cannot be read stops the collection by name (base::copy_if_there):
// copied as nothing, its member would be recorded as failed and the file then
// removed unread with the collected ones.
void copy_in(const std::string& from, const std::string& to) { base::copy_if_there(from, to); }

}  // namespace

// ---- writers ---------------------------------------------------------------

void writesplitposcar(int i) {
  const auto& p = paras();
  const struct_type s = held(i);
  base::write_file_checked("POSCAR_" + num(i), relax::poscar_text(textio::trim(p.system_name), counts_of(s), 0, s.lat_matrix,
                                                    s.pos, s.natom, p.fix_atom ? fixed_marks() : nullptr));
}

void writesplitxyz(int i) {
  const auto& p = paras();
  const struct_type s = held(i);
  std::string title = p.system_name;
  title.resize(std::max<size_t>(title.size(), 100), ' ');
  base::write_file_checked("POSCAR_" + num(i),
             relax::poscar_f20_text(" " + title, "1.0", s.lat_matrix, counts_of(s), "Direct", s.pos, s.natom));
  base::write_file_checked("in_" + num(i) + ".xyz", textio::free_int(s.natom) + "\n initial structure\n" +
                                          relax::xyz_atom_lines(s.num_species, s.type_num, p.element_name,
                                                                s.lat_matrix, s.pos));
}

void writesplitpwscf(int i) {
  const struct_type s = held(i);
  base::write_file_checked("pwscf_" + num(i), relax::pwscf_structure_text(s));
  // A job handed a header of its own would tell pw.x the atom count of some
  // other member; with the stage-1 header there, each job gets the member's
  // whole input, its nat and ntyp the member's.
  // Without it no whole input is written, and none of an earlier generation's
  // is left to be taken for this member's.
  const auto* f = relax::member_files(code_pwscf, relax::MemberRoad::split);
  const std::string whole = f->job_whole_input + (f->job_mark + num(i));
  if (base::input_exists("pw_input_1"))
    base::write_file_checked(whole, relax::pwscf_member_input(s));
  else
    remove_names({whole});
}

void writesplitsiesta(int i) {
  if (paras().cluster) box_cluster(member(i));
  base::write_file_checked("siesta.STRUCT_IN_" + num(i), relax::siesta_struct_text(held(i)));
}

void writesplitgulp(int i) {
  const auto& p = paras();
  if (p.cluster) box_cluster(member(i));
  struct_type s = held(i);  // the record keeps its coordinates as they are
  const bool fixed = p.fix_cell || p.fix_atom;
  const char* keyword = p.cluster ? "opti conjugate nosymmetry conv" : fixed ? "opti conj " : "opti conj conp nosymmetry";
  base::write_file_checked("gulpinput_" + num(i), relax::gulpinput_text(keyword, s.natom, s.atomictype, s.lat_matrix, s.pos,
                                                          fixed ? fixed_marks() : nullptr));
}

void writesplitgaussian(int i) {
  const auto& p = paras();
  const struct_type s = held(i);
  base::write_file_checked("POSCAR_" + num(i), relax::poscar_f20_text(" " + p.system_name, "1.0", s.lat_matrix, counts_of(s),
                                                        "Direct", s.pos, s.natom));
  std::string text = relax::template_text("gsinput_1");
  text += relax::xyz_atom_lines(s.num_species, s.type_num, p.element_name, s.lat_matrix, s.pos) + "\n";
  if (base::input_exists("gen_1")) text += relax::file_text("gen_1");
  const auto* f = relax::member_files(code_gaussian, relax::MemberRoad::split);
  base::write_file_checked(f->job_whole_input + (f->job_mark + num(i)), text);
}

void writesplitcp2k(int i) {
  const struct_type& s = member(i);
  for (int c = 0; c < 3; ++c)
    if (!std::isfinite(s.lat_matrix[c][c]) || !(s.lat_matrix[c][c] > 0.0))
      base::fatal("ERROR: member " + std::to_string(i) + " has a box edge that is not a number");
  if (!base::input_exists("cp2k.inp_1"))
    base::fatal("ERROR: split mode with 'ICode' = 6 needs the template 'cp2k.inp_1'");
  writecp2k(i);
  relax::copy_file("cp2k.inp", "cp2k.input_" + num(i));
}

void writesplitdftb(int i) {
  const struct_type s = held(i);
  if (!base::input_exists("dftb_in.hsd"))
    base::fatal("ERROR: split mode with 'ICode' = 8 needs the control file 'dftb_in.hsd'");
  const std::string gen = relax::dftb_gen_text(s);
  base::write_file_checked("dftb.gen-" + num(i), gen);
  // The k-point mesh follows the standard cell the geometry file holds.
  base::Mat3 cell{};
  {
    const auto lines = relax::read_lines("dftb.gen-" + num(i));
    const size_t n = lines ? lines->size() : 0;
    for (int r = 0; r < 3 && n >= 3; ++r) relax::read_three((*lines)[n - 3 + r], cell[r]);
  }
  const auto* f = relax::member_files(code_dftbplus, relax::MemberRoad::split);
  base::write_file_checked(f->job_whole_input + (f->job_mark + num(i)),
                           relax::template_text("dftb_in.hsd") + relax::dftb_kpoint_block(cell, 1));
}

void writesplitcastep(int i) {
  if (paras().cluster) box_cluster(member(i));
  const struct_type s = held(i);
  const auto* f = relax::member_files(code_castep, relax::MemberRoad::split);
  base::write_file_checked(f->job_whole_input + (f->job_mark + num(i)),
                           relax::castep_cell_text(s.lat_matrix, s.type_num, s.pos));
  base::write_file_checked("POSCAR_" + num(i), relax::castep_poscar_text(s));
}

// ---- dispatcher --------------------------------------------------------------

void writesplitfile(int icode, int i) {
  // A job that never ran must not leave last generation's output behind for
  // this member. In split mode every collected output is already gone, so one
  // still here is a job's work that was never collected: it is kept aside.
  const auto outputs = relax::job_files(icode, i).outputs;
  if (paras().split) {
    for (const auto& o : outputs) base::move_aside(o);
  } else {
    remove_names(outputs);
  }
  switch (icode) {
    case code_vasp: writesplitposcar(i); break;
    case code_siesta: writesplitsiesta(i); break;
    case code_gulp: writesplitgulp(i); break;
    case code_pwscf: writesplitpwscf(i); break;
    case code_castep: writesplitcastep(i); break;
    case code_cp2k: writesplitcp2k(i); break;
    case code_gaussian: writesplitgaussian(i); break;
    case code_dftbplus: writesplitdftb(i); break;
    case code_xyz: writesplitxyz(i); break;
    default: break;
  }
}

// ---- collector ---------------------------------------------------------------

namespace split {

void check_input(const inputmodule::input_paras_type& p) {
  if (p.split && p.icode == code_lammps)
    base::fatal("ERROR: 'Split' = T cannot be used with 'ICode' = 9 (LAMMPS): split mode writes no LAMMPS inputs");
  if (p.icode == code_xyz && !p.split)
    base::fatal("ERROR: 'ICode' = 10 (XYZ) needs 'Split' = T: it writes structures for the user's own jobs and "
                "relaxes nothing, so without split mode every result would be a made-up 0.0");
  if (p.parallel && p.icode != code_vasp)
    base::fatal("ERROR: 'Parallel' = T needs 'ICode' = 1 (VASP); 'ICode' = " + std::to_string(p.icode) +
                " gives no results in parallel mode");
}

std::optional<int> read_step_file() {
  std::error_code ec;
  const auto link = fs::symlink_status("step", ec);
  if (link.type() == fs::file_type::not_found) return std::nullopt;
  // A name that is there but leads to no file (a dangling or looping link, a
  // directory) is a damaged run directory, not a fresh start.
  if (!ec && fs::is_symlink(link) && fs::status("step", ec).type() == fs::file_type::not_found)
    base::fatal("ERROR: the file 'step' is a link to nothing; restore it (it holds the next generation number)");
  std::istringstream in = base::open_input("step");
  textio::RecordSource src(in);
  int step = 1;
  try {
    textio::ListRead{src}(step);
  } catch (const textio::ReadError&) {
    base::fatal("ERROR: the file 'step' does not hold a generation number");
  }
  // Generations count from 1: a smaller number would start the search again
  // over the jobs' outputs, which would then be moved aside uncollected.
  if (step < 1)
    base::fatal("ERROR: the file 'step' holds " + std::to_string(step) +
                ", not a generation number (1 or more); restore it (the generation to collect plus one)");
  return step;
}

void check_restart(const inputmodule::input_paras_type& p) {
  if (!p.split) return;
  const auto step = read_step_file();
  if ((!step || *step == 1) && base::path_exists("results/VELTRIS.log")) {
    // Without `step` (or with one that says generation 1) this start would
    // write generation 1 afresh over the work of the run that results/ holds:
    // refuse rather than lose it.
    std::string found;
    if (base::path_exists(relax::pso_ini_file(1))) found = relax::pso_ini_file(1);
    for (int i = 1; i <= p.pop_size && found.empty(); ++i)
      for (const auto& o : relax::job_files(p.icode, i).outputs)
        if (found.empty() && base::path_exists(o)) found = o;
    if (!found.empty())
      base::fatal_framed(base::frame_centred(step ? "ERROR: split mode: the file 'step' holds 1"
                                                  : "ERROR: split mode: the file 'step' is missing"),
                         "results/ holds a split run and '" + found +
                             "' is there: restore 'step' (the generation to collect plus one) to go on, or "
                             "move results/ and the jobs' outputs aside to start afresh");
  }
  if (!step || *step < 2) return;
  if (!base::path_exists("results/VELTRIS.log"))
    base::fatal("ERROR: 'step' holds " + std::to_string(*step) +
                " but results/ holds no run log to continue; remove 'step' to start afresh");
  if (p.icode == code_xyz)
    base::fatal("ERROR: 'ICode' = 10 writes structures only: there is no result to collect ('step' = " +
                std::to_string(*step) + ")");
}

}  // namespace split

namespace split {

void check_collect(int n) {
  const auto& p = paras();
  const int icode = p.icode;
  // Every member's files must be there before anything is collected or removed.
  // A missing output may be a job still running, so the start refuses rather
  // than fail that member; the message says how to go on either way.
  std::string missing, missing_outputs;
  int members = 0;
  for (int i = 1; i <= p.pop_size; ++i) {
    const auto f = relax::job_files(icode, i);
    std::string names;
    for (const auto* list : {&f.inputs, &f.outputs})
      for (const auto& name : *list)
        if (!base::path_exists(name)) {
          names += (names.empty() ? "" : ", ") + name;
          if (list == &f.outputs) missing_outputs += " " + name;
        }
    if (!names.empty()) {
      ++members;
      missing += "\n  member " + std::to_string(i) + ": " + names;
    }
  }
  if (members > 0) {
    const std::string head = "ERROR: split mode: generation " + std::to_string(n) + " cannot be collected, " +
                             std::to_string(members) + " member(s) lack files";
    std::string text = head + ":" + missing;
    if (!missing_outputs.empty())
      text += "\n A job still running: wait for it to end, then start veltris.x again. A job that died (killed, out "
              "of time) before it left its outputs: make the missing ones empty files (touch" +
              missing_outputs + ") and start veltris.x again; that member is then recorded as failed.";
    base::fatal_framed(base::frame_centred(head), text);
  }

  // Every member file must also read through before anything is collected: a
  // file that is there but unreadable would be taken for a failed run, and
  // then removed with the collected files, unread. The read stops the run
  // naming the file; one that went away since the check above is named here.
  for (int i = 1; i <= p.pop_size; ++i) {
    const auto f = relax::job_files(icode, i);
    for (const auto* list : {&f.inputs, &f.outputs})
      for (const auto& name : *list)
        if (!base::read_file_if_there(name))
          base::fatal("ERROR: split mode: generation " + std::to_string(n) + " cannot be collected: '" + name +
                      "' of member " + std::to_string(i) + " went away; nothing was collected and no file was removed");
  }

  // A GULP job's input is the member's structure as the program wrote it,
  // with whatever lines the user added after its rows: one whose structure
  // no longer reads gives no member to record, and is named before anything
  // is collected.
  if (icode == code_gulp)
    for (int i = 1; i <= p.pop_size; ++i)
      if (const auto why = relax::gulp_input_fault("gulpinput_" + num(i)))
        base::fatal("ERROR: split mode: generation " + std::to_string(n) + " cannot be collected: " + *why +
                    "; restore the structure the program wrote there (the lines after its rows are yours)");

  // The records of how each member was made are read as they will be: one
  // that is there but no file that reads stops the start here.
  (void)base::read_file_if_there(split_members_file(n));
}

}  // namespace split

void shscriptsplit(int n) {
  const auto& p = paras();
  const int icode = p.icode;
  // The start read these before the log opened; read again, a file that
  // went away or changed since stops the run before anything is collected.
  split::check_collect(n);

  // The records say how each member was made, as the start that wrote the
  // inputs saved it (a record of them that cannot be read stops the run here,
  // before anything changes).
  restore_split_members(n);
  relax::start_generation_files(n);
  for (int i = 1; i <= p.pop_size; ++i) {
    const auto f = relax::job_files(icode, i);
    relax::set_current_member(n, i);
    relax::start_member_run();
    // A job that died leaves an empty output: the member fails, named as a
    // stage of the serial road names it, and nothing reads what the job left.
    const bool usable = relax::job_outputs_usable(f.outputs);
    // The readers judge the member's files under the names its code gives
    // them; a notice names the files the user's job left.
    const base::NoticeFileNames names(f.named);
    // The working names are the program's own: whatever lies there (a
    // directory a job made, a FIFO) is cleared and said so, not met by a
    // write that stops the collect.
    const relax::MemberFiles* w = relax::member_files(icode, relax::MemberRoad::split);
    if (!w) continue;
    relax::clear_working_names(*w);
    // The job's files come in under the working names the declaration holds.
    const auto declared = relax::all_names(*w);
    for (const auto& [name, file] : f.named)
      if (std::find(declared.begin(), declared.end(), name) != declared.end()) copy_in(file, name);
    // The appenders then read them as the serial road's run left them.
    const relax::MemberFiles& serial = *relax::member_files(icode);
    switch (icode) {
      case code_vasp:
        relax::drop_selective(serial.structure);
        relax::drop_selective(serial.structure_input);
        shscriptvasp(n);
        break;
      case code_siesta: shscriptsiesta(n); break;
      case code_gulp:
        if (usable) relax::gulp_cut_dump();
        shscriptgulp(n);
        break;
      case code_pwscf:
        copy_in(serial.structure_input, serial.structure_copy);
        relax::append_text(serial.structure_input, "K_POINTS automatic\n  1  1  1 1 1 1\n");
        copy_in(serial.structure_input, "pwscf.ini");
        shscriptpwscf(n);
        break;
      case code_castep:
        copy_in("POSCAR", "POSCAR.bak");
        if (usable) readcastepcell();
        shscriptcastep(n);
        break;
      case code_cp2k: {
        // The starting block is the structure part of the member's input:
        // from its first &CELL whose box and coordinates CP2K's block reader
        // takes, to the last coordinate row (the appender writes it again in
        // the block's layout). Without one, the appender fails the member.
        std::string block;
        if (const auto lines = relax::read_lines(f.inputs.front())) {
          const auto parse = relax::cp2k_blocks().ini;
          for (size_t at = 0; at < lines->size() && block.empty(); ++at) {
            if (textio::trim((*lines)[at]) != "&CELL") continue;
            size_t end = at;
            if (parse(*lines, end))
              for (size_t l = at; l < end; ++l) block += (*lines)[l] + "\n";
          }
        }
        base::write_file_checked("cp2k.inp.ini", block);
        // Without a relaxed structure the appender finds neither its
        // conversion nor the energy file, as after a serial run that left none.
        if (!usable || !writecp2k2(1, i)) relax::remove_files({serial.converted.front(), serial.energy});
        shscriptcp2k(n);
        break;
      }
      case code_gaussian:
        if (usable) writegaussian2();
        shscriptgaussian(n);
        break;
      case code_dftbplus:
        copy_in(serial.structure_input, serial.structure_copy);
        shscriptdftb(n);
        break;
      default:
        break;
    }
    relax::say_unsaid_failure(*w);
  }
}

namespace split {

void remove_member_files() {
  const auto& p = paras();
  // Exactly the collected names go; other files of the user stay.
  for (int i = 1; i <= p.pop_size; ++i) {
    const auto f = relax::job_files(p.icode, i);
    remove_names(f.inputs);
    remove_names(f.outputs);
  }
}

}  // namespace split
