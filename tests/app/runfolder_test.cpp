// README's list of the names the program uses in the run folder, held to the
// program's declaration of them (runfolder::modes, made from the member-file
// declarations of every code and road and the modes' own).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/runfolder.h"

namespace {

// The text of README's subsection "Names the program uses in the run folder".
std::string readme_section() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::string line, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("### Names the program uses in the run folder", 0) == 0) {
      inside = true;
      continue;
    }
    if (inside && line.rfind("#", 0) == 0) break;
    if (inside) text += line + '\n';
  }
  return text;
}

// Per bold mode title, each backquoted name of a table row's first cell with
// the row's last cell.
std::map<std::string, std::map<std::string, std::string>> readme_lists(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line, mode;
  while (std::getline(in, line)) {
    if (line.rfind("**", 0) == 0) {
      mode = line.substr(2, line.find("**", 2) - 2);
      out[mode];
      continue;
    }
    if (line.rfind("| `", 0) != 0 || mode.empty()) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    if (cells.size() < 2) continue;
    const std::string& names = cells.front();
    std::string meets = cells.back();
    meets = meets.substr(meets.find_first_not_of(' '));
    for (size_t a = names.find('`'); a != std::string::npos; a = names.find('`', names.find('`', a + 1) + 1)) {
      const size_t b = names.find('`', a + 1);
      if (b == std::string::npos) break;
      out[mode][names.substr(a + 1, b - a - 1)] = meets;
    }
  }
  return out;
}

}  // namespace

TEST(RunFolderNames, ReadmeListsEveryDeclaredNameOfEveryModeWithWhatAFileOfTheUsersMeets) {
  const auto readme = readme_lists(readme_section());
  std::string expected;  // the lists as the declaration gives them, for a README that differs
  bool same = true;
  std::map<std::string, bool> declared_modes;
  for (const runfolder::Mode& m : runfolder::modes()) {
    declared_modes[m.title] = true;
    expected += "\n**" + m.title + "**\n";
    const auto at = readme.find(m.title);
    if (at == readme.end()) {
      ADD_FAILURE() << "README lists no mode '" << m.title << "'";
      same = false;
    }
    for (const runfolder::Name& n : m.names) {
      const std::string words = runfolder::meets_words(n.meets);
      expected += "| `" + n.name + "` | " + words + " |\n";
      if (at == readme.end()) continue;
      const auto row = at->second.find(n.name);
      if (row == at->second.end()) {
        ADD_FAILURE() << m.title << ": README does not list `" << n.name << "`";
        same = false;
      } else if (row->second.rfind(words, 0) != 0) {
        ADD_FAILURE() << m.title << ": README says of `" << n.name << "` \"" << row->second << "\", not \""
                      << words << "\"";
        same = false;
      }
    }
    if (at == readme.end()) continue;
    for (const auto& [name, meets] : at->second) {
      bool declared = false;
      for (const runfolder::Name& n : m.names) declared = declared || n.name == name;
      if (!declared) {
        ADD_FAILURE() << m.title << ": README lists `" << name << "`, which the program does not declare";
        same = false;
      }
    }
  }
  for (const auto& [mode, names] : readme)
    if (!declared_modes.count(mode)) ADD_FAILURE() << "README lists a mode the program does not declare: " << mode;
  if (!same) ADD_FAILURE() << "The declaration gives:\n" << expected;
}
