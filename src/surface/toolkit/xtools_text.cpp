// Text of the surface toolkit: fixed-width row builders and scalar fields, key
// and value lines, word counts, message wrapping and the array printers. Every
// number goes through the shared fixed-format writer.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <ostream>

#include "input/adsor_info.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
namespace {

constexpr size_t kRow = 128;

// s left-justified in n columns; a longer text (a number too wide for its
// field) is kept whole.
std::string pad(std::string s, size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

// Leading blanks moved to the end.
std::string left_adjust(const std::string& s) {
  const std::string t = textio::trim_left(s);
  return t + std::string(s.size() - t.size(), ' ');
}

// Writes over the row without lengthening it; characters past the row's end are dropped.
void put(std::string& row, size_t at, const std::string& text) {
  for (size_t k = 0; k < text.size() && at + k < row.size(); ++k) row[at + k] = text[k];
}

bool is_sep(char c) { return textio::is_blank(c) || c == ','; }

// Counts the steps from separator to word, so a run of blanks and commas acts as one separator.
int count_words(const std::string& s) {
  int n = 0;
  bool in = false;
  for (char c : s) {
    if (is_sep(c)) {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

}  // namespace

// Repeated separators give no empty fields: "a,,b" yields two, in agreement with count_words.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (is_sep(c)) {
      if (!cur.empty()) f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) f.push_back(cur);
  return f;
}

// The first column of each field is kept for the sign and the magnitude is left-justified after
// it: -1.5 with w = 8, d = 3 becomes "-1.500" and two blanks. The width w must be at least 1.
std::string real_format(const std::vector<double>& arr, int w, int d) {
  std::string row(kRow, ' ');
  for (size_t i = 0; i < arr.size(); ++i) {
    const size_t at = i * static_cast<size_t>(w);
    // Values whose field would start past the row are left out; with w = 8 a row holds 16.
    if (at >= kRow) break;
    const std::string mag = left_adjust(textio::fmt_f(std::abs(arr[i]), w, d)).substr(0, static_cast<size_t>(w - 1));
    put(row, at + 1, mag);
    if (arr[i] < 0.0) row[at] = '-';
  }
  return row;
}

// A count too wide for its field gets a field as wide as it needs (sign column
// included), so that 1000 atoms are not written as 100; the later fields move right.
std::string int_format(const std::vector<int>& arr, int w) {
  std::string row(kRow, ' ');
  size_t at = 0;
  for (int v : arr) {
    if (at >= kRow) break;
    // Widening before taking the magnitude lets the smallest int be handled too.
    const long long mag = std::llabs(static_cast<long long>(v));
    const std::string digits = std::to_string(mag);
    // With w = 4, 1000 needs four digits and the sign column, so its field becomes 5 wide.
    const int width = std::max<int>(w, static_cast<int>(digits.size()) + 1);
    put(row, at + 1, left_adjust(textio::fmt_i(mag, width)).substr(0, static_cast<size_t>(width - 1)));
    if (v < 0) row[at] = '-';
    at += static_cast<size_t>(width);
  }
  return row;
}

std::string logi_format(const std::vector<bool>& arr, int w) {
  std::string row(kRow, ' ');
  for (size_t i = 0; i < arr.size(); ++i) {
    const size_t at = i * static_cast<size_t>(w);
    if (at >= kRow) break;
    // Logicals have no sign column, so the letter starts in the first column of its field.
    put(row, at, left_adjust(textio::fmt_l(arr[i], w)));
  }
  return row;
}

std::string char_format(const std::vector<std::string>& arr, int w) {
  std::string row(kRow, ' ');
  for (size_t i = 0; i < arr.size(); ++i) {
    const size_t at = i * static_cast<size_t>(w);
    if (at >= kRow) break;
    // The cut to w characters comes before leading blanks are moved, so those blanks use up width.
    // The text then starts in the second column and shows at most w - 1 characters.
    const std::string t = textio::trim_right(arr[i]).substr(0, static_cast<size_t>(w));
    put(row, at + 1, left_adjust(t).substr(0, static_cast<size_t>(w - 1)));
  }
  return row;
}

std::string real2str8(double x) { return pad(textio::trim(textio::fmt_f(x, 8, 4)), 8); }

std::string real2str17(double x) {
  const std::string v = textio::trim(textio::fmt_f(x, 16, 8));
  // The leading blank stands where a minus would, so positive and negative numbers line up.
  return pad(v[0] == '-' ? v : " " + v, 17);
}

std::string int2str(long long n) { return pad(textio::trim(textio::fmt_i(n, 10)), 10); }

std::string intarr2str(const std::vector<int>& a) {
  static int len = 4;  // the field width only ever grows over a run
  // The width is the longest number, sign included, plus 2: {5, -120} gives 6. Later calls with
  // short numbers still use the widest field met so far.
  for (int v : a) len = std::max(len, static_cast<int>(std::to_string(v).size()) + 2);
  std::string out;
  for (int v : a) out += textio::fmt_i(v, len);
  // The result is exactly 1000 characters: longer text is cut, shorter text padded.
  return pad(out.substr(0, std::min<size_t>(out.size(), 1000)), 1000);
}

std::string logi2str(bool v) { return pad(textio::trim(textio::fmt_l(v, 10)), 10); }

std::string get_time_ft() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%H:%M:%S %Y/%m/%d %z", &local);
  return pad(buf, 128);
}

// Drops leading blanks, then cuts at the first # or !, whichever comes earlier. Blanks before the
// mark stay.
void trim_star(std::string& s) {
  s = textio::trim_left(s);
  const size_t h = s.find('#');
  if (h != std::string::npos) s.resize(h);
  const size_t e = s.find('!');
  if (e != std::string::npos) s.resize(e);
}

// Splits at the first equals sign, so later ones belong to the value. "encut = 400 # x" gives the
// key "ENCUT " and the value " 400"; the blanks next to the sign are kept. When ok is false, key
// and value may still hold partial text.
void keyvalue(const std::string& line, std::string& key, std::string& value, bool& ok) {
  std::string w = line;
  trim_star(w);
  key.clear();
  value.clear();
  ok = false;
  const size_t eq = w.find('=');
  if (eq == std::string::npos) return;
  key = w.substr(0, eq);
  value = textio::trim_right(w.substr(eq + 1));
  ok = !textio::trim(key).empty() && !textio::trim(value).empty();
  if (ok) ucase(key);
}

void ucase(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

void purify_char(std::string& s) {
  int groups = 0;
  purify_char_ad(s, groups, static_cast<int>(s.size()));
}

int word_in_string(const std::string& s) { return count_words(s); }

int num_word_in_str(const std::string& s) { return count_words(s.substr(0, std::min<size_t>(s.size(), 1024))); }

// Unreadable text gives 0, which a caller cannot tell from a written 0.
int str2int(const std::string& s) {
  try {
    textio::ListRead r(s);
    int v = 0;
    return r.read(v) ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Wraps the message at w columns and hyphenates words that straddle the edge. "hello world" at w =
// 5 prints "hello", " wor-" and "ld".
void write_str(const std::string& msg, int w, std::ostream& out) {
  std::string str = textio::trim(msg).substr(0, std::min<size_t>(textio::trim(msg).size(), 10240));
  const long slen = static_cast<long>(str.size());
  // Positions count from 1, and anything past the end reads as a blank, so the last piece can be
  // taken at full width.
  const auto at = [&](long k) { return (k >= 1 && k <= slen) ? str[static_cast<size_t>(k - 1)] : ' '; };
  const auto piece = [&](long s, long e) {
    std::string t;
    for (long k = s; k <= e; ++k) t += at(k);
    return t;
  };
  // only blanks are trimmed: the line feeds inside the result stay
  const auto rtrim = [](const std::string& t) { return t.substr(0, t.find_last_not_of(' ') + 1); };
  std::string stra;
  long p = 0;
  // A hyphenated piece advances by w - 1 characters, so a width of 1 would never move forward.
  if (w < 2) w = 2;
  while (p < slen) {
    const long s = p + 1, e = p + w;
    const char last = at(e);
    // A line may end here if the next character is a blank or the last one is a blank, full stop
    // or comma. Past the end at() returns a blank, so the final piece always passes this test.
    const bool accepted = at(e + 1) == ' ' || last == ' ' || last == '.' || last == ',';
    if (accepted && e >= slen) {
      stra = rtrim(stra) + piece(s, e);
      break;
    }
    if (accepted) {
      stra = rtrim(stra) + piece(s, e) + "\n";
      p = e;
    } else {
      stra = rtrim(stra) + piece(s, e - 1) + "-\n";
      // The hyphen takes the last column, so the character at e goes to the next line.
      p = e - 1;
    }
  }
  out << rtrim(stra) << '\n';
}

void write_str(const std::string& msg, int w) { write_str(msg, w, std::cout); }

// ---- array printers -----------------------------------------------------------
namespace {

template <class Cell>
void print_blocks(int nrow, int ncol, Cell cell, std::ostream& out) {
  // Columns are printed in blocks of ten: ncol = 23 gives 1-10, 11-20 and 21-23. The loop body
  // runs once even for ncol = 0, so a heading still appears. Cells are asked for with indices from
  // 1, which is why callers subtract 1.
  int c = 1, r = ncol;
  do {
    int last;
    if (r >= 10) {
      last = c + 9;
      r -= 10;
    } else {
      last = ncol;
      r = 0;
    }
    out << textio::fmt_a("Colum", 6) << textio::fmt_i(c, 4) << textio::fmt_a("To", 3) << textio::fmt_i(last, 4)
        << '\n';
    for (int i = 1; i <= nrow; ++i) {
      for (int j = c; j <= last; ++j) out << cell(i, j);
      out << '\n';
    }
    c = last + 1;
  } while (r > 0);
}

void shape_line(int nrow, int ncol, std::ostream& out) {
  out << " ARRAY ROW=" << textio::free_int(nrow) << " ARRAY COLUM=" << textio::free_int(ncol) << '\n';
}

const char* const kRealOpen = "//////////////Print array////////////////////";
const char* const kRealClose = "///////////////Print array end///////////////";
const char* const kIntOpen = "////////////Print int array//////////////////";
const char* const kIntClose = "/////////////Print int array end/////////////";

template <class Cell>
void framed(int nrow, int ncol, Cell cell, const std::string& title, bool integer, std::ostream& out) {
  out << " \n " << (integer ? kIntOpen : kRealOpen) << "\n " << title << '\n';
  shape_line(nrow, ncol, out);
  print_blocks(nrow, ncol, cell, out);
  out << ' ' << title << "\n " << (integer ? kIntClose : kRealClose) << "\n \n";
}

// The first row sets the column count, so no later row may be shorter.
int cols_of(const std::vector<std::vector<double>>& a) { return a.empty() ? 0 : static_cast<int>(a[0].size()); }
int cols_of(const std::vector<std::vector<int>>& a) { return a.empty() ? 0 : static_cast<int>(a[0].size()); }

// A null or failed stream puts a notice on the screen and returns true, and the caller then writes
// nothing to the file.
bool closed(std::ostream* fid, int fid_number, std::ostream& screen) {
  if (fid != nullptr && fid->good()) return false;
  screen << ("File ID=" + std::to_string(fid_number) + " in CLOSE status").substr(0, 32) << '\n';
  return true;
}

}  // namespace

// The caller gives the extent, so a leading part of the array can be printed; nrow and ncol must
// not exceed its size.
void print_array(const std::vector<std::vector<double>>& a, int nrow, int ncol, const std::string& title,
                 std::ostream& out) {
  framed(nrow, ncol, [&](int i, int j) { return textio::fmt_f(a[i - 1][j - 1], 9, 4); }, title, false, out);
}

// Unlike the framed printers, this one writes the title once and no border lines.
void array_to_screen(const std::vector<std::vector<double>>& a, const std::string& title, std::ostream& out) {
  out << title << '\n';
  shape_line(static_cast<int>(a.size()), cols_of(a), out);
  print_blocks(static_cast<int>(a.size()), cols_of(a), [&](int i, int j) { return textio::fmt_f(a[i - 1][j - 1], 14, 9); },
               out);
}

void array_to_file(const std::vector<std::vector<double>>& a, const std::string& title, std::ostream* fid,
                   int fid_number, std::ostream& screen) {
  if (closed(fid, fid_number, screen)) return;
  framed(static_cast<int>(a.size()), cols_of(a), [&](int i, int j) { return textio::fmt_f(a[i - 1][j - 1], 14, 9); },
         title, false, *fid);
}

void int_to_screen(const std::vector<std::vector<int>>& a, const std::string& title, std::ostream& out) {
  framed(static_cast<int>(a.size()), cols_of(a), [&](int i, int j) { return textio::fmt_i(a[i - 1][j - 1], 7); },
         title, true, out);
}

void int_to_file(const std::vector<std::vector<int>>& a, const std::string& title, std::ostream& fid) {
  int_to_screen(a, title, fid);
}

void int1_to_file(const std::vector<int>& a, const std::string& title, std::ostream& fid) {
  // The vector is shown as a single row, so the row index is ignored.
  framed(1, static_cast<int>(a.size()), [&](int, int j) { return textio::fmt_i(a[j - 1], 7); }, title, true, fid);
}

void print_array_to_file(const std::vector<std::vector<double>>& a, int nrow, int ncol, const std::string& title,
                         std::ostream* fid, int fid_number, std::ostream& screen) {
  if (closed(fid, fid_number, screen)) return;
  // Going through print_array gives cells of width 9 with 4 decimals, where array_to_file writes
  // width 14 with 9.
  print_array(a, nrow, ncol, title, *fid);
}

}  // namespace xtools
