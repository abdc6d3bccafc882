#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "base/files.h"
#include "population/ranking.h"
#include "population/structmodule.h"

namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text) {
  base::move_aside(path);
  base::write_file_checked(path, text);
}

constexpr double kStopMargin = 0.10000000149011612;  // single-precision 0.1

}  // namespace

void outputsortfile(int step, const std::vector<double>& sorted, int count) {
  std::string text;
  for (int r = 0; r < count; ++r) {
    text += textio::free_real(sorted[r]);
    text += '\n';
  }
  write_file("results/pso_sor_" + std::to_string(step), text);

  // Without stopenergy the search runs to MaxStep.
  if (!inputmodule::t_input_paras.stop_energy) return;
  const double stop = *inputmodule::t_input_paras.stop_energy;
  for (int i = 0; i < count; ++i) {
    if (std::fabs(structmodule::t_pstruct[i].energy - stop) < kStopMargin) {
      const long long number = static_cast<long long>(step - 1) * count + (i + 1);
      write_file("results/res", textio::free_int(number) + "\n");
      // The run ends here, not at MaxStep: the screen and the log say why and
      // which structure did it, so that neither reads as a run cut short.
      const auto value = [](double v) { return textio::trim(textio::fmt_f_fit(v, 1, 6)); };
      base::stop_program(" finish\n The search stopped in generation " + std::to_string(step) + ": structure " +
                         std::to_string(number) + " (member " + std::to_string(i + 1) + ") has the energy " +
                         value(structmodule::t_pstruct[i].energy) + ", within 0.1 of stopenergy = " + value(stop) +
                         "; results/res holds its number.\n");
    }
  }
}
