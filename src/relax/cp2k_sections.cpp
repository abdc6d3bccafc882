// CP2K input sections as CP2K reads them, and the abort box of its listing.
#include "relax/cp2k_sections.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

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
    out[i].in = joined(open);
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

bool cp2k_marker(const std::string& line) { return textio::trim(line) == "########"; }

bool cp2k_listing_says(const std::string& line, const char* text) {
  std::string joined;
  for (const auto& w : textio::words(line)) joined += (joined.empty() ? "" : " ") + w;
  return joined.find(text) != std::string::npos;
}

namespace {

// The text of one line of CP2K's abort box, its frame and its drawing taken
// away:
//   " *  \___/          found an unknown keyword BOGUS_KEY in section GEO_OPT  *"
std::string abort_box_text(const std::string& line) {
  const auto first = line.find('*'), last = line.rfind('*');
  if (first == std::string::npos || last <= first) return textio::trim(line);
  std::string t = textio::trim(std::string_view(line).substr(first + 1, last - first - 1));
  for (const char* drawn : {"[ABORT]", "\\___/", "/| |", "O/|", "/ \\", "|"})
    if (t.rfind(drawn, 0) == 0) {
      t = textio::trim(std::string_view(t).substr(std::string_view(drawn).size()));
      break;
    }
  return t;
}

// The lines of a run's listing at path; nullopt where no readable file is
// there (a FIFO a job left is judged where the outputs are, never waited on
// or stopped at here).
std::optional<std::vector<std::string>> readable_listing(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0) return std::nullopt;
  const auto text = base::read_file_if_there(path);
  if (!text) return std::nullopt;
  return textio::split_lines(*text);
}

}  // namespace

size_t cp2k_last_run(const std::vector<std::string>& lines) {
  size_t start = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (cp2k_listing_says(lines[i], "PROGRAM STARTED AT")) start = i;
  return start;
}

std::optional<std::string> cp2k_abort(const std::vector<std::string>& lines) {
  const size_t start = cp2k_last_run(lines);
  size_t at = lines.size();
  for (size_t i = start; i < lines.size(); ++i)
    if (lines[i].find("[ABORT]") != std::string::npos) at = i;
  if (at == lines.size()) return std::nullopt;
  // The message stands from the box's [ABORT] line to its closing line of
  // '*'; CP2K's source location comes last, in its own corner.
  std::vector<std::string> parts;
  for (size_t i = at; i < lines.size(); ++i) {
    const std::string t = textio::trim(lines[i]);
    if (i > at && !t.empty() && t.find_first_not_of('*') == std::string::npos) break;
    if (const std::string part = abort_box_text(lines[i]); !part.empty()) parts.push_back(part);
  }
  std::string said = "[ABORT]";
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool where = k + 1 == parts.size() && k > 0 && parts[k].find(".F:") != std::string::npos &&
                       parts[k].find(' ') == std::string::npos;
    said += where ? " (" + parts[k] + ")" : " " + parts[k];
  }
  // CP2K prints its banner once it has read its input: an abort without one
  // of its own is a run that stopped while reading it.
  const bool banner = start < lines.size() && cp2k_listing_says(lines[start], "PROGRAM STARTED AT");
  const bool ended = std::any_of(lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(at),
                                 [](const std::string& l) { return cp2k_listing_says(l, "PROGRAM ENDED AT"); });
  if (!banner) return said + ", before CP2K's banner: it stopped while reading its input";
  if (ended)
    return said + ", after the earlier run's \"PROGRAM ENDED AT\": a later run of CP2K stopped while reading its "
                  "input, before its banner, and the earlier run's result is none of its own";
  return said;
}

std::optional<std::string> cp2k_abort_in(const std::string& path) {
  const auto lines = readable_listing(path);
  return lines ? cp2k_abort(*lines) : std::nullopt;
}

bool cp2k_last_run_ended(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin() + static_cast<long>(cp2k_last_run(lines)), lines.end(),
                     [](const std::string& l) { return cp2k_listing_says(l, "PROGRAM ENDED AT"); });
}

std::optional<std::string> cp2k_unfinished_in(const std::string& path) {
  const auto lines = readable_listing(path);
  if (!lines || cp2k_last_run_ended(*lines)) return std::nullopt;
  return std::string("ends before CP2K finished (no \"PROGRAM ENDED AT\")");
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
  if (std::none_of(read.begin(), read.end(), [](const Cp2kLine& l) { return l.opens && l.path == "FORCE_EVAL"; }))
    refuse("&FORCE_EVAL section",
           "every stage input is the template with the member's &CELL and &COORD at its \"########\" marker line, "
           "which stands inside &SUBSYS of &FORCE_EVAL");
  const std::string marker_rule =
      "the marker is one line of eight '#' alone, inside &SUBSYS of &FORCE_EVAL, where the member's &CELL and "
      "&COORD go in; CP2K reads it, as every other line of '#' signs, as a comment";
  std::vector<size_t> markers;
  for (size_t i = 0; i < lines.size(); ++i)
    if (cp2k_marker(lines[i])) markers.push_back(i);
  const auto line_no = [](size_t i) { return "line " + std::to_string(i + 1); };
  if (markers.empty()) {
    // A comment that holds the eight signs among others is no marker: said,
    // so that it is not taken for one the program missed.
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find("########") != std::string::npos)
        refuse("\"########\" marker line", line_no(i) + " (\"" + textio::trim(lines[i]) +
                                                "\") holds other signs beside the eight '#', so it is a comment; " +
                                                marker_rule);
    refuse("\"########\" marker line", "the member's &CELL and &COORD go in at that line; " + marker_rule);
  }
  const auto stop = [&](const std::string& title, const std::string& why) {
    base::fatal_framed(base::frame_centred("ERROR: '" + name + "' " + title),
                       "ERROR: '" + name + "' " + title + ": " + why + "." + how);
  };
  if (markers.size() > 1) {
    std::vector<std::string> at;
    for (size_t i : markers) at.push_back(std::to_string(i + 1));
    stop("holds more than one \"########\" marker line",
         "lines " + textio::spoken_list(at) + " are each eight '#' alone, so the marker cannot be told from a comment; " +
             marker_rule + ": write other comments with other signs or text");
  }
  if (const std::string& in = read[markers.front()].in; in != "FORCE_EVAL/SUBSYS") {
    std::string where;
    for (size_t p = 0; p < in.size();) {
      const size_t q = std::min(in.find('/', p), in.size());
      where += (where.empty() ? "&" : " / &") + in.substr(p, q - p);
      p = q + 1;
    }
    stop("holds its \"########\" marker outside &SUBSYS of &FORCE_EVAL",
         "its marker, " + line_no(markers.front()) + ", stands " + (where.empty() ? "in no section" : "in " + where) +
             "; " + marker_rule);
  }
}

}  // namespace relax
