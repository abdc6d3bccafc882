// The automatic substrate driver: builds the substrate slab of a surface search
// from the surface-generation keys of "input.dat" (bulk crystal, Miller index,
// supercell, layers, caps) and writes it as a P1 CIF with relax flags under the
// substrate name in the working directory. It also writes "wb-surfgin.dat",
// "bulk-p1.cif" and "uv.dat" in the current directory and sets the run's
// element radius kind from BOND_TYPE. It keeps no state.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "surface/substrate/type_surfgin.h"

namespace surfgen {

// One build. Input that cannot give a slab (no atoms, a zero Miller index, a
// group outside 1..230, a flat cell, a thickness, tolerance or vacuum out of
// range, a missing bulk CIF) is a framed error naming the key; a supercell whose
// vectors enclose no area prints three lines and stops with status 1.
// `before_writing`, when given, sees the elements of the built substrate (one
// per atom) before anything is written, and may refuse the run: the build
// writes all four of its files only once it returned.
using ElementCheck = std::function<void(const std::vector<std::string>& elements)>;
void surfgen_subroutine(const std::string& substrate_name, const std::string& workdir,
                        const ElementCheck& before_writing = {});

// The names the build writes in the current directory besides the substrate
// file: "wb-surfgin.dat", "bulk-p1.cif" and "uv.dat".
const std::vector<std::string>& output_names();
// Whether `text` is recognisably what a build writes at `name` (one of
// output_names()), so an earlier build's file there may be replaced:
// "bulk-p1.cif" has the first line "data_crystalob2cif"; "wb-surfgin.dat" has
// the echo's keys, in its order, at its column, starting on its first line;
// "uv.dat" is two lines, each three reals exactly as the build prints them.
bool is_own_output(const std::string& name, const std::string& text);

// The title of the substrate CIF a build writes ("data_Surf").
inline constexpr const char* kSubstrateCifTitle = "Surf";

// Where an earlier build's substrate stands at `substrate_name` (a file, not
// a link, whose first line is the build's title) beside that build's echo of
// its keys ("wb-surfgin.dat"): the builder keys of input.dat whose values
// differ from those, each named with its value then and now
// ("SLAB_NUM_LAYERS 7, now 5"), a block by its name ("@MATRIX_NOTATION"),
// joined by "; ". Empty where the keys are the same, and where the file there is not such a
// build (the user's own substrate). SYSTEM_NAME, which shapes no substrate,
// is no difference; nor is the crystal of a CIF_FILE_PATH that cannot be
// read now.
std::string earlier_build_changes(const std::string& substrate_name);

// The checks the build runs on the settings before it cuts anything.
void check_settings(const type_surfgin::surfgin& settings);

// Miller index of the same plane in the primitive cell reached by p' = C p:
// h' = C^-T h as coprime integers (direction kept).
std::array<int, 3> miller_to_primitive(const std::array<int, 3>& h, const base::Mat3& C);

}  // namespace surfgen
