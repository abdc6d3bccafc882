/*
 * Finds the shell scripts that a command line runs, looks in them for byte-order marks and CRLF
 * line ends, and decides whether a run goes on after a generation that failed whole.
 * simple_commands splits a line into words, scripts_in_command picks script paths from them, and
 * job_script_cause reads those files when the stop text is built. The state kept between calls is
 * in AllFailedRule: judge comes first for a generation, then said and failed_span describe it, and
 * meet_all_failed carries out the verdict.
 */
#include "base/allfailed.h"
#include "base/files.h"

#include <filesystem>
#include <fstream>

#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/runlog.h"

namespace base {

namespace {

// Compares only what follows the last slash, so "/bin/bash" counts as "bash"; a word without a
// slash, "." included, is compared whole.
bool is_shell(std::string_view word) {
  const size_t slash = word.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
  for (const char* s : {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh", "csh", "tcsh", "source", "."})
    if (name == s) return true;
  return false;
}

// VAR=value before a command word.
bool is_assignment(std::string_view word) {
  // The name before the first "=" must be a valid shell variable name: "N=4" and "_a1=x" pass,
  // while "--np=4", "2A=1" and "=x" are command words or arguments.
  const size_t eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The words of each simple command of a command line, quotes taken off and
// redirections (with their files) left out.
std::vector<std::vector<std::string>> simple_commands(std::string_view line) {
  // There is at least one command in the list from the start, so out.back() is valid throughout;
  // the last one stays empty for an empty line or after a closing separator. Example: "cd run; sh
  // job.sh > log" gives {cd, run} and {sh, job.sh}.
  std::vector<std::vector<std::string>> out(1);
  std::string word;
  bool in_word = false, redirect = false;
  const auto end_word = [&] {
    if (in_word && !redirect) out.back().push_back(word);
    // The redirect mark is dropped only once a word has ended, so the blank in "> log" does not
    // use it up and "log" is still left out.
    if (in_word) redirect = false;
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      // Set even before a character is read, so that an empty pair of quotes still counts as a
      // word.
      in_word = true;
      for (++i; i < line.size() && line[i] != c; ++i) {
        // Within double quotes a backslash takes the next character as it is, so \" does not close
        // the quote; within single quotes it is an ordinary character.
        if (c == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
    } else if (c == '\\') {
      in_word = true;
      if (i + 1 < line.size()) word += line[++i];
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '\n') {
      end_word();
      redirect = false;
      // A new command is opened only after one with words, so "&&" or a separator followed by a
      // newline adds no empty commands in between.
      if (!out.back().empty()) out.emplace_back();
    } else if (c == '<' || c == '>') {
      // "2>" names a file descriptor, not a word.
      if (in_word && word.find_first_not_of("0123456789") == std::string::npos) {
        word.clear();
        in_word = false;
      }
      end_word();
      redirect = true;
    } else {
      in_word = true;
      word += c;
    }
  }
  end_word();
  return out;
}

}  // namespace

std::vector<std::string> scripts_in_command(std::string_view command) {
  std::vector<std::string> found;
  std::filesystem::path where;  // a "cd" before the script moves the words' starting point
  const auto add = [&](const std::string& word) {
    // An absolute word replaces the "cd" part when the paths are joined; a relative one is taken
    // from there.
    const std::string path = (where / word).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    for (const auto& f : found)
      if (f == path) return;
    found.push_back(path);
  };
  for (const auto& words : simple_commands(command)) {
    size_t i = 0;
    while (i < words.size() && is_assignment(words[i])) ++i;
    if (i < words.size() && words[i] == "cd") {
      if (i + 1 < words.size()) where /= words[i + 1];
      continue;
    }
    // The shell is looked for among all words, not just the first, so that a launcher is seen
    // through: "mpirun -np 4 bash run.sh" yields run.sh. The shell test comes before the path
    // test, or "/bin/bash run.sh" would yield the shell itself.
    for (size_t k = i; k < words.size(); ++k) {
      if (is_shell(words[k])) {
        // The shell's first word that is no option is its script; "-c" gives it a line instead.
        for (size_t s = k + 1; s < words.size(); ++s) {
          if (words[s].size() > 1 && words[s][0] == '-') {
            // A "c" among grouped short options, as in "-lc", counts as "-c"; a long option such
            // as "--norc" has a "c" too but is merely skipped.
            if (words[s].find('c') != std::string::npos && words[s][1] != '-') break;
            continue;
          }
          add(words[s]);
          break;
        }
        break;
      }
      // A command word given as a path is run by the kernel (through its "#!" line) or by sh.
      if (k == i && words[k].find('/') != std::string::npos) {
        add(words[k]);
        break;
      }
    }
  }
  return found;
}

std::string job_script_cause(const std::vector<std::string>& scripts) {
  std::string cause;
  for (const auto& path : scripts) {
    std::error_code ec;
    // Scripts may have been removed since they were collected; one that is gone or cannot be read
    // gives no cause.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // The start of a script tells enough; a binary program is no script.
    int err = 0;
    const auto head = read_file(path, {.raw = true, .at_most = 1 << 20, .error = &err});
    if (!head) continue;
    const std::string& text = *head;
    if (text.find('\0') != std::string::npos) continue;
    // Searching backwards from position 0 can match only at the very start, so a mark further on
    // does not count.
    const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
    const bool crlf = text.find("\r\n") != std::string::npos;
    if (!bom && !crlf) continue;
    if (!cause.empty()) cause += "; ";
    cause += "'" + path + "' ";
    if (bom && crlf)
      cause += "starts with a byte-order mark and has CRLF (Windows) line ends, which the shell reads as part of "
               "its first word and of the last word of every line; save it as plain text with LF line ends and "
               "no mark (e.g. with dos2unix)";
    else if (bom)
      cause += "starts with a byte-order mark, which the shell reads as part of its first word; save it as "
               "plain text without the mark (e.g. with dos2unix)";
    else
      cause += "has CRLF (Windows) line ends, so the shell reads a CR at the end of the last word of every "
               "line; save it with LF line ends (e.g. with dos2unix)";
  }
  return cause;
}

// Fed the outcomes good, failed, good, failed, failed, it answers go_on, notice, go_on, notice,
// stop; a failure in the very first call stops at once. After carry_over(true) the first failure
// makes the count 2 and stops as well.
AllFailedRule::Verdict AllFailedRule::judge(bool all_failed, int failed) {
  const bool first = !seen_;
  seen_ = true;
  // Taken for every generation, good ones too, so that old messages are not blamed for a later
  // failure.
  said_ = take_failed_runs_said(failed);
  in_a_row_ = all_failed ? in_a_row_ + 1 : 0;
  if (!all_failed) return Verdict::go_on;
  return first || in_a_row_ >= 2 ? Verdict::stop : Verdict::notice;
}

// Reads the count that judge left, so it must follow the judgement of generation n; n - 1 relies
// on consecutive numbering. In a longer row still only the last two are named.
std::string AllFailedRule::failed_span(const std::string& one, const std::string& many, int n) const {
  if (!second_in_a_row()) return one + " " + std::to_string(n);
  return many + " " + std::to_string(n - 1) + " and " + std::to_string(n);
}

std::string all_failed_text(const AllFailed& f) {
  std::string t = "Code: " + f.code;
  t += "\n Command: " + f.command;
  t += "\n Look at: " + f.look_at;
  if (!f.missing.empty()) t += "\n Missing: " + f.missing;
  // The mode's own cause comes first and the scripts' findings are joined to it with "; "; with
  // neither, the line is left out. The script files are read here, at the time of the stop.
  std::string cause = f.cause;
  if (const std::string scripts = job_script_cause(f.scripts); !scripts.empty())
    cause += (cause.empty() ? "" : "; ") + scripts;
  if (!cause.empty()) t += "\n Likely cause: " + cause;
  if (!f.said.empty()) t += "\n Why each failed: " + f.said;
  t += "\n To go on: " + f.resume;
  return t;
}

// Unlike the stop text, this does not examine f.scripts, so it names only the cause the mode
// itself filled in.
std::string all_failed_notice(const AllFailed& f, std::string_view then) {
  return " NOTICE: every member of " + f.what + " failed (" + f.code + "; look at " + f.look_at +
         (f.cause.empty() ? "" : "; likely cause: " + f.cause) + "); " +
         // The members' own NOTICEs may stand far above: their cause is said
         // again here, or a generation failed whole would read as causeless.
         (f.said.empty() ? "" : "why each failed: " + f.said + "; ") + std::string(then);
}

void stop_all_failed(const AllFailed& f) {
  fatal_framed(frame_centred("ERROR: every member of " + f.what + " failed"), all_failed_text(f));
}

void meet_all_failed(AllFailedRule::Verdict v, const AllFailed& f) {
  // Does not return, so the test below has only notice and go_on left to tell apart.
  if (v == AllFailedRule::Verdict::stop) stop_all_failed(f);
  if (v != AllFailedRule::Verdict::notice) return;
  runlog::notice(all_failed_notice(f));
}

}  // namespace base
