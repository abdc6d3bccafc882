// CP2K input sections as CP2K reads them.
#include "relax/cp2k_sections.h"

#include <algorithm>
#include <cctype>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"

namespace relax {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string joined(const std::vector<std::string>& stack) {
  std::string p;
  for (const auto& s : stack) p += (p.empty() ? "" : "/") + s;
  return p;
}

}  // namespace

std::vector<Cp2kLine> cp2k_lines(const std::vector<std::string>& lines) {
  std::vector<Cp2kLine> out(lines.size());
  std::vector<std::string> open;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    // A '!' or '#' starts a comment wherever it stands.
    l = l.substr(0, l.find_first_of("!#"));
    const auto w = textio::words(l);
    if (w.empty() || w[0].size() < 2 || w[0][0] != '&') continue;
    const std::string name = upper(w[0].substr(1));
    Cp2kLine& r = out[i];
    if (name != "END") {
      open.push_back(name);
      r.opens = true;
      r.path = joined(open);
      continue;
    }
    r.closes = true;
    const std::string closed = w.size() > 1 ? upper(w[1]) : "";
    // "&END NAME" closes NAME (and whatever was left open inside it); one
    // that names no open section closes a section NAME at the top, as a
    // template read by its lines alone means it.
    const auto at = closed.empty() ? open.end() : std::find(open.rbegin(), open.rend(), closed).base();
    if (closed.empty()) {
      r.path = joined(open);
      if (!open.empty()) open.pop_back();
    } else if (at != open.begin()) {
      open.erase(at, open.end());
      r.path = joined(open);
      open.pop_back();
    } else {
      r.path = closed;
    }
  }
  return out;
}

bool cp2k_section_is(const std::string& path, const std::string& parent, const std::string& name) {
  if (parent.empty()) return path == name;
  const std::string tail = "/" + parent + "/" + name;
  return path == tail.substr(1) ||
         (path.size() > tail.size() && path.compare(path.size() - tail.size(), std::string::npos, tail) == 0);
}

void check_cp2k_template(const std::string& name, Cp2kRoad road) {
  const auto text = base::read_input_if_there(name);
  // A template that is not there or not readable is named by its own check.
  if (!text) return;
  const auto lines = textio::split_lines(*text);
  const auto read = cp2k_lines(lines);
  const std::string how =
      " CP2K reads section names in any case, with blanks or tabs around them and a '!' or '#' comment after "
      "them, and \"&END\" with or without the section's name; the program finds the sections as CP2K does.";
  const auto refuse = [&](const std::string& what, const std::string& why) {
    base::fatal_framed(base::frame_centred("ERROR: '" + name + "' holds no " + what),
                       "ERROR: '" + name + "' holds no " + what + ": " + why + "." + how);
  };
  if (road == Cp2kRoad::surface) {
    struct Wanted {
      const char* parent;
      const char* section;
      const char* where;
      const char* why;
    };
    static const Wanted kWanted[] = {
        {"SUBSYS", "CELL", "&FORCE_EVAL / &SUBSYS",
         "the program writes each candidate's cell into it (ABC and ALPHA_BETA_GAMMA)"},
        {"SUBSYS", "COORD", "&FORCE_EVAL / &SUBSYS",
         "the program writes into it @INCLUDE 'in.xyz', which holds each candidate's atoms"},
        {"CONSTRAINT", "FIXED_ATOMS", "&MOTION / &CONSTRAINT",
         "the program writes into it the atoms each candidate holds still (LIST lines of the atoms the substrate "
         "file flags F), and without it CP2K would move them"},
    };
    for (const auto& w : kWanted) {
      const bool there = std::any_of(read.begin(), read.end(), [&](const Cp2kLine& l) {
        return l.opens && cp2k_section_is(l.path, w.parent, w.section);
      });
      if (!there)
        refuse("&" + std::string(w.section) + " section",
               "it must open an (empty) &" + std::string(w.section) + " section in " + w.where + ", as " + w.why);
    }
    return;
  }
  size_t k = 0;
  while (k < lines.size() && !(read[k].opens && read[k].path == "FORCE_EVAL")) ++k;
  if (k == lines.size())
    refuse("&FORCE_EVAL section",
           "every stage input is the template's lines from the line opening &FORCE_EVAL through the \"########\" "
           "marker line, the member's &CELL and &COORD, then the lines from the marker through the line closing "
           "&MOTION");
  while (k < lines.size() && lines[k].find("########") == std::string::npos) ++k;
  if (k == lines.size())
    refuse("\"########\" marker line after its line opening &FORCE_EVAL",
           "the member's &CELL and &COORD go in at that line, which stands inside &SUBSYS");
  while (k < lines.size() && !(read[k].closes && read[k].path == "MOTION")) ++k;
  if (k == lines.size())
    refuse("line closing &MOTION after its \"########\" marker line",
           "every stage input ends with the line that closes &MOTION (\"&END MOTION\"), and the lines after it "
           "are dropped");
}

}  // namespace relax
