/*
 * Reads text into records, words and typed values, and writes numbers into fixed or free columns,
 * both in the manner of Fortran formatted and list-directed input and output. On the way in,
 * RecordSource hands out one record at a time, ListRead cuts it into items in next_item, and the
 * read overloads pass each item to a parse function. The position, the pending repeat count and
 * the last comma are kept between reads, so the order of reads decides what each one gets. On the
 * way out, the fmt functions share fit_or_empty and differ in what they do when a value is too
 * wide.
 */
#include "base/textio.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"

namespace textio {

// Compares the characters directly, so the locale has no say and the bytes of a UTF-8 letter are
// not taken for blanks.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Trailing blanks leave i equal to start, so they add no empty word.
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

std::string without_bom(std::string text) {
  // Only a UTF-8 byte order mark at the very start is removed; left there, it would become part of
  // the first word.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

std::string input_text(std::string text, std::string_view /*name*/) {
  text = without_bom(std::move(text));
  // Every line end becomes LF: CRLF, and a CR alone (old Mac line ends, or one
  // stray CR), which ends its line and is never white space inside one.
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      // Skips the LF of a CRLF, which would otherwise give a second, empty line: "a\r\nb\rc"
      // becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// A line end closes a line and opens no new one: "a\n\nb\n" gives "a", "" and "b", and empty text
// gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    // LF, CRLF or a CR alone ends the line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

// Reads from the stream when there is one, else from the stored lines, which are handed out
// unchanged. count_ grows only when a record is delivered.
bool RecordSource::next_record(std::string& out) {
  if (in_) {
    // The flag is needed beside pending_ because the kept remainder may itself be an empty record.
    if (have_pending_) {
      out = std::move(pending_);
      have_pending_ = false;
    } else if (!std::getline(*in_, out)) {
      return false;
    }
    // getline removes the LF only, so the CR of a CRLF is still at the end. It must go before the
    // search below, which would take it for a line end of its own.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    // A CR alone ends its line too; what follows it is the next record.
    if (const size_t cr = out.find('\r'); cr != std::string::npos) {
      // The remainder may hold further CRs; it passes through the same steps on the next call, so
      // "a\rb\rc" comes out as three records.
      pending_ = out.substr(cr + 1);
      have_pending_ = true;
      out.resize(cr);
    }
  } else {
    if (next_ >= lines_.size()) return false;
    out = lines_[next_++];
  }
  ++count_;
  return true;
}

// Keeps a pointer, so the source must outlive this reader.
ListRead::ListRead(RecordSource& src) : src_(&src) {}

// With single_ set, running out of text is the end of the data and no further record is fetched.
ListRead::ListRead(std::string_view text) : line_(text), have_line_(true), single_(true) {}

// Moves pos_ to the next character that is not blank, crossing into later records and passing over
// blank ones. False means there is no more data.
bool ListRead::fill() {
  while (true) {
    if (have_line_) {
      while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
      if (pos_ < line_.size()) return true;
    }
    if (single_ || !src_) return false;
    if (!src_->next_record(line_)) return false;
    have_line_ = true;
    pos_ = 0;
    // A comma that closed the previous record must not make a comma at the start of this one a
    // null value.
    last_was_comma_ = false;
    item_end_ = 0;
  }
}

// A slash also ends an unquoted item, so a path such as a/b has to be quoted to be read whole.
static bool is_sep(char c) { return is_blank(c) || c == ',' || c == '/'; }

// False means a null value or a list already ended by a slash, and the caller keeps what it had;
// running out of data throws instead. "1,,3" gives 1, a null and 3: the comma after 1 is consumed
// with that item, so the second one finds last_was_comma_ set.
bool ListRead::next_item(std::string& item) {
  if (ended_) return false;
  if (repeat_left_ > 0) {
    --repeat_left_;
    if (repeat_null_) return false;
    item = repeat_value_;
    return true;
  }
  if (!fill()) throw ReadError("end of data while reading values");
  char c = line_[pos_];
  if (c == '/') {
    // Stays set, so later calls return false at the first check.
    ended_ = true;
    return false;
  }
  if (c == ',') {
    // A comma right after another comma is a null value.
    ++pos_;
    if (last_was_comma_) return false;
    last_was_comma_ = true;
    return next_item(item);
  }
  last_was_comma_ = false;
  std::string tok;
  quoted_ = c == '\'' || c == '"';
  if (quoted_) {
    const char q = c;
    ++pos_;
    while (true) {
      if (pos_ >= line_.size()) break;  // an unclosed quote ends with the line
      if (line_[pos_] == q) {
        // A doubled quote stands for one quote character: 'it''s' reads as it's.
        if (pos_ + 1 < line_.size() && line_[pos_ + 1] == q) {
          tok += q;
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      tok += line_[pos_++];
    }
    item = tok;
    // Set before the separator is consumed, because rest() starts from here.
    item_end_ = pos_;
  } else {
    while (pos_ < line_.size() && !is_sep(line_[pos_])) tok += line_[pos_++];
    item_end_ = pos_;
    // r*value or r* (r nulls)
    const auto star = tok.find('*');
    // A count must stand before the star. Items such as "*5", "a*b" or "0*3" fail one of these
    // tests and stay ordinary text.
    if (star != std::string::npos && star > 0) {
      long long r = 0;
      if (parse_int(std::string_view(tok).substr(0, star), r) && r > 0) {
        repeat_value_ = tok.substr(star + 1);
        repeat_null_ = repeat_value_.empty();
        // For "3*5" the count is 3; the call below hands out the first 5 and leaves 2 for later
        // calls, which do not touch the line.
        repeat_left_ = static_cast<int>(r);
        // Strip quotes of a repeated text value.
        if (repeat_value_.size() >= 2 && (repeat_value_[0] == '\'' || repeat_value_[0] == '"') &&
            repeat_value_.back() == repeat_value_[0]) {
          repeat_value_ = repeat_value_.substr(1, repeat_value_.size() - 2);
          quoted_ = true;
        }
        return next_item(item);
      }
    }
    item = tok;
  }
  // Consume the separator after the item: blanks, then at most one comma.
  while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
  if (pos_ < line_.size() && line_[pos_] == ',') {
    ++pos_;
    last_was_comma_ = true;
  }
  return true;
}

std::string ListRead::rest() const {
  if (!have_line_) return {};
  // Whatever follows the last item in its record, separator included: after reading 5 from "5,
  // text" this is ", text". The clamp keeps substr from throwing if line_ is shorter than
  // item_end_.
  return trim(std::string_view(line_).substr(std::min(item_end_, line_.size())));
}

// As in the other overloads, v is left untouched on a null value, so a default set by the caller
// survives, and text of the wrong kind throws ReadError.
bool ListRead::read(long long& v) {
  std::string it;
  if (!next_item(it)) return false;
  if (!parse_int(it, v)) throw ReadError("not an integer: '" + it + "'");
  return true;
}

bool ListRead::read(int& v) {
  long long w = 0;
  if (!read(w)) return false;
  // Checked before the cast, which would otherwise change the value silently: 2147483648 throws.
  if (w < -2147483648LL || w > 2147483647LL) throw ReadError("integer out of range");
  v = static_cast<int>(w);
  return true;
}

bool ListRead::read(double& v) {
  std::string it;
  if (!next_item(it)) return false;
  if (!parse_real(it, v)) throw ReadError("not a number: '" + it + "'");
  return true;
}

bool ListRead::read(bool& v) {
  std::string it;
  if (!next_item(it)) return false;
  if (!parse_logical(it, v)) throw ReadError("not a logical value: '" + it + "'");
  return true;
}

bool ListRead::read(std::string& v) {
  std::string it;
  if (!next_item(it)) return false;
  v = it;
  return true;
}

// Takes an optional sign and then digits only, with no blanks or point; v is written only on
// success.
bool parse_int(std::string_view s, long long& v) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  long long r = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    if (r > 922337203685477580LL) return false;
    r = r * 10 + (s[i] - '0');
  }
  v = neg ? -r : r;
  return true;
}

// Stricter than parse_real: the whole text must be a finite decimal number, so blanks, NaN and
// infinities are refused. "1.", ".5" and "1.5D-3" pass.
bool printed_number(std::string_view s, double& v) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0, point = 0;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      ++digits;
    else if (s[i] == '.' && point == 0)
      ++point;
    else
      break;
  }
  if (digits == 0) return false;
  std::string t(s);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    // strtod knows no D exponent, so the letter is replaced in the copy.
    t[i] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++exponent;
    // An exponent letter needs digits after it: "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  if (i != s.size()) return false;
  const double r = std::strtod(t.c_str(), nullptr);
  // Too large an exponent, as in "1e999", makes strtod return infinity.
  if (!std::isfinite(r)) return false;
  v = r;
  return true;
}

bool parse_real(std::string_view s, double& v) {
  if (s.empty()) return false;
  std::string t(s);
  bool digit = false;
  for (char& c : t) {
    // Fortran's D and Q exponents become e for strtod: "1.5D-3" is read as 0.0015.
    if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') c = 'e';
    if (c >= '0' && c <= '9') digit = true;
    // strtod would otherwise accept "0x10" as 16.
    if (c == 'x' || c == 'X') return false;  // no hexadecimal floats
  }
  if (!digit) {
    // Only the special values spelled out.
    std::string u;
    for (char c : t) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == "NAN" || u == "INF" || u == "+INF" || u == "-INF" || u == "INFINITY" ||
        u == "+INFINITY" || u == "-INFINITY") {
      v = std::strtod(t.c_str(), nullptr);
      return true;
    }
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double r = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5abc" is refused here.
  if (end != t.c_str() + t.size()) return false;
  v = r;
  return true;
}

// Only the first letter after an optional point counts: "T", ".true." and "t1" are all true.
bool parse_logical(std::string_view s, bool& v) {
  size_t i = 0;
  if (i < s.size() && s[i] == '.') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  if (c == 'T' || c == 't') {
    v = true;
    return true;
  }
  if (c == 'F' || c == 'f') {
    v = false;
    return true;
  }
  return false;
}

// A value wider than its field is written whole after a blank: the line grows
// by the few columns it needs, the value stays readable, and it never runs into
// the field before it. Values that fit keep the exact fixed layout.
static std::string widened(const std::string& s) { return " " + s; }

std::string fmt_i(long long v, int w) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return widened(s);
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// Keeps the column width at any cost: 12345 in 3 columns gives "***", where fmt_i gives " 12345".
std::string fmt_i_strict(long long v, int w) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(std::max(w, 0)), '*');
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// s right-justified in w columns, with the optional leading zero of a number
// below one dropped when that makes it fit; empty when it does not fit at all.
static std::string fit_or_empty(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) {
    // The leading zero of a number below one is optional.
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  }
  if (static_cast<int>(s.size()) > w) return std::string();
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// Falls back on s as it came in, with its leading zero.
static std::string fit(const std::string& s, int w) {
  std::string f = fit_or_empty(s, w);
  return f.empty() ? widened(s) : f;
}

static std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Infinity" : "Infinity";
}

// Fw.d as far as it goes: the field, or empty when the value does not fit.
static std::string fixed_f(double v, int w, int d) {
  if (!std::isfinite(v)) {
    std::string s = special(v);
    // The long name gives way to the short one in a narrow field: infinity in 5 columns is "
    // Inf".
    if (static_cast<int>(s.size()) > w) s = std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
    return fit_or_empty(s, w);
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  return fit_or_empty(buf, w);
}

// The whole value after a blank, with d decimals (E form past 1e15, where
// fixed digits would only be noise).
static std::string wide_f(double v, int d) {
  if (!std::isfinite(v)) return widened(special(v));
  char buf[64];
  // Below this bound, with the decimals clamped to 30, the text stays well within buf.
  if (std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, " %.*f", std::clamp(d, 0, 30), v);
  else
    std::snprintf(buf, sizeof buf, " %.*E", std::clamp(d, 1, 30), v);
  return buf;
}

// 123.456 with w = 6 and d = 3 needs 7 columns, so it is written as " 123.456".
std::string fmt_f(double v, int w, int d) {
  std::string s = fixed_f(v, w, d);
  return s.empty() ? wide_f(v, d) : s;
}

std::string fmt_f_strict(double v, int w, int d) {
  std::string s = fixed_f(v, w, d);
  return s.empty() ? std::string(static_cast<size_t>(std::max(w, 0)), '*') : s;
}

std::string fmt_f_fit(double v, int w, int d) {
  std::string s = fixed_f(v, w, d);
  // A number that fills its field to the first column would touch the field before it, so it takes
  // the wide form: 12.345 with w = 6 and d = 3 becomes " 12.345".
  if (!s.empty() && (s[0] == ' ' || !std::isfinite(v))) return s;
  return wide_f(v, d);
}

std::string fmt_e(double v, int w, int d) {
  if (!std::isfinite(v)) return fit(special(v), w);
  // 0.ddddE+xx: mantissa in [0.1, 1).
  int e = 0;
  if (v != 0.0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, v);  // d significant digits d.ddd
    // buf: [-]D.DDDe[+-]XX
    std::string s(buf);
    const auto epos = s.find('e');
    // printf puts one digit before the point and this form puts none, so the exponent is one
    // higher: 1250 with d = 3 prints as 1.25e+03 and becomes 0.125E+04.
    e = std::atoi(s.c_str() + epos + 1) + 1;
    std::string digits;
    for (size_t i = 0; i < epos; ++i)
      if (s[i] >= '0' && s[i] <= '9') digits += s[i];
    std::string out = v < 0 ? "-0." : "0.";
    out += digits.substr(0, static_cast<size_t>(d));
    char ex[16];
    // A three-digit exponent drops the E to keep the same width: 1e-150 with d = 3 is 0.100-149.
    if (std::abs(e) <= 99) std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
    else std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
    out += ex;
    return fit(out, w);
  }
  // Zero has no mantissa in [0.1, 1), so its digits and exponent are written out directly.
  std::string out = "0." + std::string(static_cast<size_t>(d), '0') + "E+00";
  return fit(out, w);
}

std::string fmt_l(bool v, int w) { return std::string(static_cast<size_t>(w > 1 ? w - 1 : 0), ' ') + (v ? "T" : "F"); }

std::string fmt_a(std::string_view s, int w) {
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<size_t>(w)));
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + std::string(s);
}

std::string free_int(long long v) { return fmt_i(v, 12); }

std::string exact_real(double v) {
  char buf[40];
  // 17 significant digits bring the same double back when read. The widest finite value, with a
  // sign and a three-digit exponent, takes exactly 24 columns, so the blank in front always
  // separates it.
  std::snprintf(buf, sizeof buf, " %24.16E", v);
  return buf;
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so the end comes from r.ptr. The text is the shortest
  // that reads back as the same double.
  return std::string(buf, r.ptr);
}

std::string free_real(double v) {
  char buf[64];
  const double a = std::fabs(v);
  if (v == 0.0 || (a >= 0.1 && a < 1e16)) {
    // Zero takes the first branch, so log10 never sees it. The digits before and after the point
    // add up to 17: 123 gets 3 + 14 and 0.5 gets 1 + 16.
    int intdigits = a < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(a))) + 1;
    int dec = 17 - intdigits;
    if (dec < 0) dec = 0;
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    std::string s(buf);
    return "   " + s + std::string(s.size() < 22 ? 22 - s.size() : 0, ' ');
  }
  std::snprintf(buf, sizeof buf, "%.16E", v);
  return "  " + std::string(buf);
}

std::string free_logical(bool v) { return v ? " T" : " F"; }

std::string trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return std::string(s.substr(i));
}

// trim_left views the temporary that trim_right returns, which lives until trim_left has made its
// own copy.
std::string trim(std::string_view s) { return trim_left(trim_right(s)); }

std::string spoken_list(const std::vector<std::string>& items) {
  std::string t;
  // Three items give "a, b and c", two give "a and b", and an empty list gives empty text.
  for (size_t k = 0; k < items.size(); ++k) t += (k == 0 ? "" : k + 1 < items.size() ? ", " : " and ") + items[k];
  return t;
}

}  // namespace textio
