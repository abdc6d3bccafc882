// Text I/O shared by every reader and writer of the program.
//
// Reading is list-directed: items are separated by blanks or commas, `n*v`
// stands for n copies of v (`n*` for n null values), a `/` ends the read and
// leaves the remaining targets unchanged, logicals are written T, F, .true.,
// false, ..., texts may be quoted, and one read may continue over several
// lines. Every read statement starts on a fresh line; what is left of the last
// line it used is skipped.
//
// Writing is fixed-format: Iw, Fw.d, Ew.d, Lw and Aw fields. A value too wide
// for its field is written whole after a blank (the line grows), never cut to
// asterisks: every reader of our files takes numbers by their items.
#pragma once
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace textio {

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the lines of a list-directed read come from: a stream or a fixed list.
class RecordSource {
 public:
  explicit RecordSource(std::istream& in) : in_(&in) {}
  explicit RecordSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // The next line, without its end-of-line; false at the end of the data.
  bool next_record(std::string& out);
  int records_read() const { return count_; }

 private:
  std::istream* in_ = nullptr;
  std::vector<std::string> lines_;
  std::string pending_;  // the rest of a stream line after a CR alone
  bool have_pending_ = false;
  size_t next_ = 0;
  int count_ = 0;
};

// One list-directed read statement.
class ListRead {
 public:
  // A read over the lines of `src`, starting at its next line.
  explicit ListRead(RecordSource& src);
  // A read of one text only (running out of items is an error).
  explicit ListRead(std::string_view text);

  // Each returns true when the target was set, false when a `/` or a null value
  // left it unchanged. A missing or malformed item throws ReadError.
  bool read(int& v);
  bool read(long long& v);
  bool read(double& v);
  bool read(bool& v);
  bool read(std::string& v);

  template <class... T>
  ListRead& operator()(T&... v) {
    (read(v), ...);
    return *this;
  }
  bool ended() const { return ended_; }
  // Whether the last item read was written in quotes ('600' is a text).
  bool quoted() const { return quoted_; }
  // What the line holds after the last item read (a comma, a '/', more
  // items), without the white space around it; empty when that item ended
  // it. The copies of an `r*v` still to come are that item's own.
  std::string rest() const;

 private:
  // The next item as raw text; returns false for a null value or after `/`.
  bool next_item(std::string& item);
  bool fill();  // moves to the next line when the current one is used up

  RecordSource* src_ = nullptr;
  std::string line_;
  size_t pos_ = 0;
  bool have_line_ = false;
  bool single_ = false;
  bool ended_ = false;
  int repeat_left_ = 0;
  bool repeat_null_ = false;
  std::string repeat_value_;
  bool last_was_comma_ = false;
  bool quoted_ = false;
  size_t item_end_ = 0;  // where the last item's text ended in line_
};

// Parsing of single items (used by ListRead, available for simple tokens).
bool parse_int(std::string_view s, long long& v);
bool parse_real(std::string_view s, double& v);
bool parse_logical(std::string_view s, bool& v);
// A number as an external code prints one in its outputs: digits with a point
// and an exponent of E or of Fortran's D (double precision output, 1.0D+01),
// finite. Not nan, inf, a value beyond a double (1e999), a Fortran field of
// stars, nor a word with anything after the number (a unit, a remark). The
// helper scripts keep the same rule (printed() of their shared parsing); both
// are held to the token table tests/fixtures/printed_numbers.txt.
bool printed_number(std::string_view s, double& v);

// Fixed-format fields; a value that does not fit is widened as said above.
std::string fmt_i(long long v, int w);
std::string fmt_f(double v, int w, int d);
std::string fmt_e(double v, int w, int d);
// Iw and Fw.d with asterisks filling a field too narrow for the value, for
// column-bound layouts (PDB) where a wider field would shift every later
// column and be misread rather than refused.
std::string fmt_i_strict(long long v, int w);
std::string fmt_f_strict(double v, int w, int d);
std::string fmt_l(bool v, int w);
std::string fmt_a(std::string_view s, int w);  // cut to w, or right-justified in w
// Fw.d for files that other programs read as free format (structure files):
// a value that leaves a blank in front of it in w columns is exactly Fw.d; a
// wider one becomes a blank and the value with d decimals (E form past 1e15),
// so it is never cut to asterisks nor run into the field before it.
std::string fmt_f_fit(double v, int w, int d);

// List-directed ("free format") output of one line: a leading blank, then the
// items in the compiler's usual widths.
std::string free_int(long long v);   // width 12, right-justified
std::string free_real(double v);     // width 25, 17 significant digits
std::string shortest(double v);      // the shortest text that reads back as v
std::string free_logical(bool v);    // " T" / " F"
// A blank and the value in E form with 17 significant digits: reads back exactly.
std::string exact_real(double v);

// The shared tokenizer of every input file. White space is a blank, a tab, a
// CR (of a CRLF line end), a line feed, a form feed or a vertical tab, alike
// everywhere: a key written with tabs reads as one written with blanks. Lines
// end in LF, CRLF or a CR alone, and every reader splits them at each of these
// (input_text, split_lines, RecordSource) before words are taken, so a CR
// never joins two lines into one.
bool is_blank(char c);
// The words of a line, split at white space.
std::vector<std::string> words(std::string_view line);
// The text of an input file named `name` as its readers take it: a leading
// UTF-8 byte-order mark dropped (editors add one), and every line end (CRLF,
// or a CR alone) made LF.
std::string input_text(std::string text, std::string_view name);
// The text without a leading UTF-8 byte-order mark.
std::string without_bom(std::string text);
// The lines of a text, split at LF, CRLF or a CR alone, without their ends.
std::vector<std::string> split_lines(std::string_view text);

// Text helpers (white space as is_blank takes it).
std::string trim(std::string_view s);
std::string trim_right(std::string_view s);
std::string trim_left(std::string_view s);
// Items as a message lists them: "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items);

}  // namespace textio
