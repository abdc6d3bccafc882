#include "base/energycheck.h"

#include <iostream>

#include "base/runlog.h"

namespace base {

void note_unphysical_energy(const std::string& who, const std::string& what) {
  const std::string text = " NOTICE: " + who + ": " + what +
                           " is not physical; it counts as a failed run (610612509)\n";
  std::cout << text;
  std::cout.flush();
  runlog::write(text);
}

void note_failed_run(const std::string& who, const std::string& why) {
  const std::string text = " NOTICE: " + who + ": " + why + "; it counts as a failed run (610612509)\n";
  std::cout << text;
  std::cout.flush();
  runlog::write(text);
}

void relay_script_errors(const std::vector<std::string>& lines, const std::string& who) {
  static const std::string marker = " is not physical";
  static const std::string failed = "; printing 610612509";
  for (const auto& l : lines) {
    std::cerr << l << '\n';
    const auto at = l.find(marker);
    const auto failed_at = l.rfind(failed);
    if (at == std::string::npos && failed_at == std::string::npos) continue;
    // "<script>: <what>" becomes "<what> (<script>)"
    std::string what = l.substr(0, at != std::string::npos ? at : failed_at);
    const auto colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2) + " (" + what.substr(0, colon) + ")";
    if (at != std::string::npos)
      note_unphysical_energy(who, what);
    else
      note_failed_run(who, what);
  }
  std::cerr.flush();
}

}  // namespace base
