// Template phases of the protein run: the profile search and its report, the
// ranking of the aligned templates, the start dihedrals and coil stretches from
// the best template, and the stage-two fragment lists. The template database
// (AAA.sec, AAA.phi, AAA.psi, MTX/, PDB/) is read in-process, so template ids
// never reach a shell.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/shell.h"
#include "base/textio.h"
#include "protein/protein.h"

namespace fs = std::filesystem;

namespace promod {

namespace {

constexpr int kGap = 612509;
const char* const kExcluded = ">1a4zA";

std::vector<std::string> read_lines(const std::string& file) {
  std::istringstream in(base::read_file_if_there(file).value_or(""));
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

bool to_int(const std::string& s, int& v) {
  long long x = 0;
  if (!textio::parse_int(s, x)) return false;
  v = static_cast<int>(x);
  return true;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

int residues_in(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), is_upper));
}

std::string id_of(const std::string& token) { return token.size() > 1 ? token.substr(1) : std::string(); }

[[noreturn]] void bad_file(const std::string& file, const std::string& what) {
  base::fatal("ERROR: the file '" + file + "' " + what);
}

// Residue number of every alignment column, marker for gaps (numbering of the
// ranking and of the dihedral prediction).
std::vector<int> number_columns(const std::string& seq, int start, int marker) {
  std::vector<int> every(seq.size(), marker);
  if (seq.empty()) return every;
  every[0] = start;
  int counter = start + 1;
  for (size_t i = 1; i < seq.size(); ++i)
    if (is_upper(seq[i])) every[i] = counter++;
  return every;
}

// The query profile (percentages in the matrix column order) and its predicted states.
struct QueryProfile {
  std::vector<double> fre;  // L x 28
  std::string ss;           // L code characters
};

const int kMatrixColumn[20] = {2, 17, 14, 5, 4, 16, 6, 8, 9, 10, 12, 11, 13, 7, 15, 18, 19, 21, 23, 20};

QueryProfile read_profile(int L) {
  QueryProfile q;
  q.fre.assign(static_cast<size_t>(L) * 28, 0.0);
  q.ss.assign(L, ' ');
  const auto mat = read_lines("query.txt");
  for (int i = 0; i < L; ++i) {
    const size_t li = 3 + i;
    const auto t = li < mat.size() ? textio::words(mat[li]) : std::vector<std::string>{};
    if (t.size() < 42) bad_file("query.txt", "has no profile row for query residue " + std::to_string(i + 1));
    for (int k = 0; k < 20; ++k) {
      double v = 0;
      if (!textio::parse_real(t[22 + k], v)) bad_file("query.txt", "holds a profile entry that is no number");
      q.fre[static_cast<size_t>(i) * 28 + kMatrixColumn[k] - 1] = v;
    }
  }
  const auto ss = read_lines("se.ss2");
  for (int i = 0; i < L; ++i) {
    const size_t li = 2 + i;
    const auto t = li < ss.size() ? textio::words(ss[li]) : std::vector<std::string>{};
    if (t.size() < 3) bad_file("se.ss2", "has no prediction for query residue " + std::to_string(i + 1));
    const char c = t[2][0];
    q.ss[i] = c == 'H' ? '1' : c == 'E' ? '2' : c == 'C' ? '3' : ' ';
  }
  return q;
}

// Secondary-structure codes of a template, residue 1 first.
std::string template_sec(const std::string& id) {
  const auto rec = db_record("AAA.sec", id);
  if (!rec) bad_file("AAA.sec", "has no record of the template '" + id + "'");
  std::string sec;
  for (const auto& l : rec->lines) {
    const auto t = textio::words(l);
    std::string w = t.empty() ? std::string() : t[0].substr(0, 70);
    w.resize(70, ' ');
    sec += w;
  }
  return sec;
}

std::vector<double> position_scores(const std::string& token, int M, int L) {
  const std::string id = id_of(token);
  const QueryProfile q = read_profile(L);
  const std::string mtx = "MTX/" + id + ".mtx";
  const auto rows = read_lines(mtx);
  std::vector<double> pssm(static_cast<size_t>(M) * 23, 0.0);
  for (int j = 0; j < M; ++j) {
    const size_t li = 14 + j;
    const auto t = li < rows.size() ? textio::words(rows[li]) : std::vector<std::string>{};
    if (t.size() < 23) bad_file(mtx, "has no matrix row for template residue " + std::to_string(j + 1));
    for (int k = 0; k < 23; ++k)
      if (!textio::parse_real(t[k], pssm[static_cast<size_t>(j) * 23 + k]))
        bad_file(mtx, "holds a matrix entry that is no number");
  }
  const std::string sec = template_sec(id);
  const double w = static_cast<double>(0.6f);
  std::vector<double> sco(static_cast<size_t>(L) * M, 0.0);
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < M; ++j) {
      double s1 = 0.0;
      for (int k = 0; k < 23; ++k) s1 += q.fre[static_cast<size_t>(i) * 28 + k] * pssm[static_cast<size_t>(j) * 23 + k] / 100.0;
      const double s2 = (j < static_cast<int>(sec.size()) && sec[j] != ' ' && sec[j] == q.ss[i]) ? 1.0 : 0.0;
      sco[static_cast<size_t>(i) * M + j] = (s1 / 100.0 + 1.0) + w * s2;
    }
  return sco;
}

void write_lines(const std::string& file, const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + '\n';
  base::write_file_checked(file, out);
}

// Coil stretches: a count line, then one boundary a line.
void write_frament(const std::string& file, const std::vector<int>& values) {
  std::string out = std::to_string(values.size()) + '\n';
  for (int v : values) out += std::to_string(v) + '\n';
  base::write_file_checked(file, out);
}

std::vector<int> read_frament(const std::string& file) {
  const auto lines = read_lines(file);
  int c = 0;
  if (lines.empty() || !to_int(textio::words(lines[0]).empty() ? "" : textio::words(lines[0])[0], c))
    bad_file(file, "has no count of coil-stretch boundaries");
  const int m = c / 2;
  std::vector<int> v;
  for (int k = 1; k <= 2 * m; ++k) {
    int x = 0;
    const auto t = k < static_cast<int>(lines.size()) ? textio::words(lines[k]) : std::vector<std::string>{};
    if (t.empty() || !to_int(t[0], x)) bad_file(file, "holds fewer boundaries than its count");
    v.push_back(x);
  }
  return v;
}

}  // namespace

// ---------------- search report ----------------

std::vector<AlignBlock> parse_blast_report(const std::string& report) {
  std::vector<AlignBlock> blocks;
  std::istringstream in(report);
  std::string line;
  std::string token;
  int count = 0;
  bool have_hit = false, have_block = false, dropping = false;
  AlignBlock cur;
  std::string full_q, full_t;  // whole joined texts, cut only when written
  auto flush = [&]() {
    if (!have_block) return;
    if (full_q.size() > 150) {
      // Keep the first 150 columns; the end numbers follow from what is kept.
      cur.query_seq = full_q.substr(0, 150);
      cur.tem_seq = full_t.substr(0, std::min<size_t>(150, full_t.size()));
      cur.qe = cur.qs + residues_in(cur.query_seq) - 1;
      cur.se = cur.ss + residues_in(cur.tem_seq) - 1;
    } else {
      cur.query_seq = full_q;
      cur.tem_seq = full_t;
    }
    blocks.push_back(cur);
    have_block = false;
  };
  // A "Query"/"Sbjct" line: word (with or without colon), start, text, end.
  auto pair_line = [](const std::vector<std::string>& t, const char* word, int& a, std::string& s, int& b) {
    if (t.size() != 4) return false;
    if (t[0] != word && t[0] != std::string(word) + ":") return false;
    return to_int(t[1], a) && to_int(t[3], b) && (s = t[2], true);
  };
  std::vector<std::string> pending_q;
  while (std::getline(in, line)) {
    auto t = textio::words(line);
    if (line.find('>') != std::string::npos && !t.empty()) {
      flush();
      // The title: ">" + id and the residue count ("> id count" is accepted too).
      if (t[0] == ">" && t.size() > 1) t.erase(t.begin()), t[0] = ">" + t[0];
      token = t[0];
      count = 0;
      have_hit = t.size() > 1 && to_int(t[1], count);
      dropping = false;
      pending_q.clear();
      continue;
    }
    if (!have_hit) continue;
    int a = 0, b = 0;
    std::string s;
    if (pair_line(t, "Query", a, s, b)) {
      pending_q = t;
      continue;
    }
    if (!pending_q.empty() && pair_line(t, "Sbjct", a, s, b)) {
      int qa = 0, qb = 0;
      std::string qs;
      pair_line(pending_q, "Query", qa, qs, qb);
      pending_q.clear();
      if (!have_block && !dropping) {
        cur = AlignBlock{token, count, qa, qb, a, b, "", ""};
        full_q = qs, full_t = s;
        have_block = true;
      } else if (have_block && qa == cur.qe + 1) {
        full_q += qs, full_t += s;
        cur.qe = qb, cur.se = b;
      } else {
        // Another alignment of the same hit: only the first one is kept.
        flush();
        dropping = true;
      }
    }
  }
  flush();
  return blocks;
}

std::string block_text(const AlignBlock& b) {
  char buf[400];
  std::string out = b.token + " " + std::to_string(b.count) + "\n";
  std::snprintf(buf, sizeof buf, "Query  %4d  %150s  %4d\n", b.qs, b.query_seq.c_str(), b.qe);
  out += buf;
  std::snprintf(buf, sizeof buf, "Sbjct  %4d  %150s  %4d\n", b.ss, b.tem_seq.c_str(), b.se);
  out += buf;
  return out;
}

void write_blocks(const std::string& file, const std::vector<AlignBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) out += block_text(b);
  base::write_file_checked(file, out);
}

std::vector<AlignBlock> read_blocks(const std::string& file) {
  const auto lines = read_lines(file);
  std::vector<AlignBlock> blocks;
  AlignBlock head;
  for (size_t k = 0; k < lines.size();) {
    const auto t = textio::words(lines[k]);
    if (t.empty()) {
      ++k;
      continue;
    }
    if (t[0][0] == '>') {
      head = AlignBlock{};
      head.token = t[0];
      if (t.size() < 2 || !to_int(t[1], head.count)) bad_file(file, "has a template line without residue count");
      ++k;
      continue;
    }
    if (k + 1 >= lines.size() || head.token.empty()) bad_file(file, "has an alignment line without its pair");
    const auto q = t, s = textio::words(lines[k + 1]);
    AlignBlock b = head;
    if (q.size() < 4 || s.size() < 4 || !to_int(q[1], b.qs) || !to_int(q[3], b.qe) || !to_int(s[1], b.ss) ||
        !to_int(s[3], b.se))
      bad_file(file, "has an alignment line that is not laid out as word, start, text, end");
    b.query_seq = q[2], b.tem_seq = s[2];
    blocks.push_back(b);
    k += 2;
  }
  return blocks;
}

void tranbegin() {
  const PipelineStep search{" blastpgp  -j 3 -h 0.001 -e 500 -d AAA  -i protein.seq -Q query.txt ",
                            "blastpgp", {"blast", "query.txt"}, "blast"};
  // The matrix is written only when the search found something: it is looked
  // for once the report has been read.
  run_step(search, {"blast"});
  std::ostringstream report;
  report << base::read_input_if_there("blast").value_or("");
  // The kept report lines, for the user (both the old and the new report form).
  {
    std::string first;
    std::istringstream in(report.str());
    std::string l;
    while (std::getline(in, l)) {
      const auto t = textio::words(l);
      if (l.find('>') != std::string::npos ||
          (!t.empty() && (t[0] == "Query:" || t[0] == "Sbjct:" || ((t[0] == "Query" || t[0] == "Sbjct") && t.size() == 4))))
        first += l + '\n';
    }
    base::write_file_checked("begin", first);
  }
  keep_printed("awk -F ',' '/Expect/{print $2}' blast", "expect");
  keep_printed(" awk   '/Expect/{print $3}' expect", "expect2");
  run_step({" runpsipred protein.seq ", "runpsipred", {"psitmp.mtx", "protein.ss2"}});
  copy_step("psitmp.mtx", "query.mtx");
  copy_step("protein.ss2", "se.ss2");
  write_lines("backbond", {" 3", " 3"});
  auto blocks = parse_blast_report(report.str());
  if (blocks.empty())
    base::fatal("ERROR: the template search found no template for 'protein.seq' in the database 'AAA'");
  check_step_outputs(search, {"query.txt"});
  write_blocks("begin_stran", blocks);
}

// ---------------- template database ----------------

std::optional<DbRecord> db_record(const std::string& file, const std::string& id) {
  const auto lines = read_lines(file);
  for (size_t k = 0; k < lines.size(); ++k) {
    const auto t = textio::words(lines[k]);
    bool named = false;
    for (const auto& w : t) named = named || w == id || w == ">" + id;
    if (!named) continue;
    DbRecord r;
    if (t.size() < 2 || !to_int(t[1], r.n) || r.n < 0)
      bad_file(file, "has a header of '" + id + "' without a residue count");
    const size_t c = (r.n + 69) / 70;
    if (k + 1 + c > lines.size())
      bad_file(file, "holds fewer data lines for '" + id + "' than its residue count needs");
    r.lines.assign(lines.begin() + k + 1, lines.begin() + k + 1 + c);
    return r;
  }
  return std::nullopt;
}

// ---------------- ranking ----------------

std::vector<double> pretota(const std::string& token, int m, int query_length) {
  return position_scores(token, m, query_length);
}

int prefij() {
  const int L = static_cast<int>(read_query("protein.seq").size());
  std::ostringstream out;
  for (const auto& b : read_blocks("begin")) {
    if (b.token == kExcluded) continue;
    const auto qe = number_columns(b.query_seq, b.qs, kGap);
    const auto te = number_columns(b.tem_seq, b.ss, kGap);
    const auto sco = pretota(b.token, b.count, L);
    const int lq = static_cast<int>(b.query_seq.size());
    auto gap_cost = [&](const std::vector<int>& every, int j) {
      const bool before = j > 0 && every[j - 1] == kGap;
      const bool after = j + 1 < static_cast<int>(every.size()) && every[j + 1] == kGap;
      return before || after ? 0.5 : 7.0;
    };
    double sum = 0.0;
    for (int j = 0; j < lq; ++j) {
      const int tj = j < static_cast<int>(te.size()) ? te[j] : kGap;
      if (qe[j] == kGap) {
        sum -= gap_cost(qe, j);
      } else if (tj == kGap) {
        sum -= gap_cost(te, j);
      } else if (qe[j] >= 1 && qe[j] <= L && tj >= 1 && tj <= b.count) {
        sum += sco[static_cast<size_t>(qe[j] - 1) * b.count + (tj - 1)];
      }
    }
    const int D = std::max(b.qs - 1, b.ss - 1) + std::max(L - b.qe, b.count - b.se) + lq;
    out << textio::free_real(sum / D) << " " << b.token << '\n';
  }
  base::write_file_checked("score", out.str());
  return L;
}

void sortscore() {
  struct Entry {
    double score;
    std::string name;
    double evalue;
    int th;
  };
  std::vector<Entry> e;
  int th = 0;
  for (const auto& l : read_lines("score")) {
    const auto t = textio::words(l);
    if (t.size() < 2) continue;
    double v = 0;
    if (!textio::parse_real(t[0], v)) bad_file("score", "holds a score that is no number");
    e.push_back({v, t[1].substr(0, 8), 0.0, ++th});
  }
  for (size_t j = 0; j + 1 < e.size(); ++j)
    for (size_t k = j + 1; k < e.size(); ++k)
      if (e[k].score > e[j].score) std::swap(e[j], e[k]);
  std::string out;
  for (const auto& x : e)
    out += textio::free_real(x.score) + " " + x.name + " " + textio::free_real(x.evalue) + textio::free_int(x.th) + '\n';
  base::write_file_checked("Score", out);
}

// ---------------- fragments ----------------

TopLists::TopLists(int positions)
    : top(static_cast<size_t>(std::max(positions, 0)) * kRanks, -10000.0),
      top_st(static_cast<size_t>(std::max(positions, 0)) * kRanks, 0),
      top_seq(static_cast<size_t>(std::max(positions, 0)) * kRanks, "T") {}

void tota(const std::vector<int>& query_begin, const std::vector<int>& tem_begin, const std::string& token, int m,
          TopLists& lists) {
  const int L = state().num_aa;
  const auto sco = position_scores(token, m, L);
  const int npos = static_cast<int>(lists.top.size() / kRanks);
  for (size_t p = 0; p < query_begin.size(); ++p) {
    const int q = query_begin[p], s = tem_begin[p];
    if (q < 1 || q > npos) continue;
    double f = 0.0;
    if (q <= L - 8 && s >= 1 && s <= m - 8)
      for (int t = 0; t < kWindow; ++t) f += sco[static_cast<size_t>(q - 1 + t) * m + (s - 1 + t)];
    const size_t base = static_cast<size_t>(q - 1) * kRanks;
    for (int k = 0; k < kRanks; ++k) {
      if (!(f > lists.top[base + k])) continue;
      for (int r = kRanks - 1; r > k; --r) {
        lists.top[base + r] = lists.top[base + r - 1];
        lists.top_st[base + r] = lists.top_st[base + r - 1];
        lists.top_seq[base + r] = lists.top_seq[base + r - 1];
      }
      lists.top[base + k] = f;
      lists.top_st[base + k] = s;
      lists.top_seq[base + k] = id_of(token);
      break;
    }
  }
}

namespace {
// All n angles of a template record of AAA.phi / AAA.psi, in degrees.
std::optional<std::vector<double>> template_angles(const std::string& file, const std::string& id) {
  const auto rec = db_record(file, id);
  if (!rec) return std::nullopt;
  std::vector<double> v;
  for (const auto& l : rec->lines)
    for (const auto& w : textio::words(l)) {
      double x = 0;
      if (!textio::parse_real(w, x)) bad_file(file, "holds an angle of '" + id + "' that is no number");
      if (static_cast<int>(v.size()) < rec->n) v.push_back(x);
    }
  if (static_cast<int>(v.size()) < rec->n) bad_file(file, "holds fewer angles of '" + id + "' than its count");
  return v;
}
}  // namespace

void fij(FragTables& t) {
  const int N = state().num_aa;
  const int npos = std::max(N - 8, 0);
  t.resize(npos);
  TopLists lists(npos);
  for (const auto& b : read_blocks("begin")) {
    if (b.token == kExcluded) continue;
    // Gap columns repeat the previous number, so windows after a gap start right.
    auto numbering = [](const std::string& seq, int start) {
      std::vector<int> every(seq.size(), start);
      for (size_t i = 1; i < seq.size(); ++i) every[i] = every[i - 1] + (is_upper(seq[i]) ? 1 : 0);
      return every;
    };
    const auto qe = numbering(b.query_seq, b.qs), te = numbering(b.tem_seq, b.ss);
    std::vector<int> qb, tb;
    const int cols = std::min(b.query_seq.size(), b.tem_seq.size());
    for (int j = 0; j + kWindow <= cols && j < (b.qe - b.qs + 1) - 8; ++j) {
      bool ok = true;
      for (int c = j; c < j + kWindow && ok; ++c) ok = is_upper(b.query_seq[c]) && is_upper(b.tem_seq[c]);
      if (ok) qb.push_back(qe[j]), tb.push_back(te[j]);
    }
    tota(qb, tb, b.token, b.count, lists);
  }
  const double two_pi_f = 6.283185005187988;
  auto convert = [&](std::vector<double> v) {
    for (double& x : v) {
      x = x * two_pi_f / 360.0;
      if (x < 0) x += two_pi_f;
    }
    return v;
  };
  for (int p = 1; p <= npos; ++p)
    for (int r = 1; r <= kRanks; ++r) {
      const size_t k = static_cast<size_t>(p - 1) * kRanks + (r - 1);
      t.top_st(r, p) = lists.top_st[k];
      if (lists.top_seq[k] == "T") continue;
      const auto phi = template_angles("AAA.phi", lists.top_seq[k]);
      if (!phi) continue;
      t.top_phi(p, r) = convert(*phi);
      if (const auto psi = template_angles("AAA.psi", lists.top_seq[k])) t.top_psi(p, r) = convert(*psi);
    }
  std::ostringstream de;
  for (int p = 1; p <= npos; ++p) {
    const size_t k = static_cast<size_t>(p - 1) * kRanks;
    for (int r = 0; r < kRanks; ++r) de << textio::free_real(lists.top[k + r]);
    for (int r = 0; r < kRanks; ++r) de << textio::free_int(lists.top_st[k + r]);
    for (int r = 0; r < kRanks; ++r) de << " " << textio::fmt_a(lists.top_seq[k + r] + std::string(20, ' '), 20);
    de << '\n';
    const int s = t.top_st(1, p);
    for (auto* list : {&t.top_phi(p, 1), &t.top_psi(p, 1)})
      for (int i = 0; i < kWindow; ++i) {
        const int idx = s + i - 1;
        de << textio::free_real(idx >= 0 && idx < static_cast<int>(list->size()) ? (*list)[idx] : 0.0);
      }
    de << '\n';
  }
  de << " end\n";
  base::write_file_checked("de", de.str());
}

// ---------------- dihedral prediction ----------------

void predih() {
  const auto lines = read_lines("Score");
  const auto t = lines.empty() ? std::vector<std::string>{} : textio::words(lines[0]);
  int th = 0;
  if (t.size() < 4 || !to_int(t[3], th)) bad_file("Score", "names no ranked template");
  // The ranked entry th counts the scored blocks of begin, the excluded template aside.
  std::vector<AlignBlock> scored;
  for (const auto& b : read_blocks("begin"))
    if (b.token != kExcluded) scored.push_back(b);
  if (th < 1 || th > static_cast<int>(scored.size())) bad_file("Score", "names a block that begin does not hold");
  const AlignBlock& best = scored[th - 1];
  base::write_file_checked("begintop", block_text(best));
  const std::string id = id_of(best.token);
  const auto sec = db_record("AAA.sec", id);
  if (!sec) bad_file("AAA.sec", "has no record of the template '" + id + "'");
  std::vector<std::string> sec_lines{">" + id + " " + std::to_string(sec->n)};
  sec_lines.insert(sec_lines.end(), sec->lines.begin(), sec->lines.end());
  write_lines("sec", sec_lines);
  for (const char* f : {"AAA.phi", "AAA.psi"}) {
    const auto rec = db_record(f, id);
    if (!rec) bad_file(f, "has no record of the template '" + id + "'");
    write_lines(std::string(f).substr(4), rec->lines);
  }
}

void dehi(int n) {
  const auto bt = read_blocks("begintop");
  if (bt.empty()) bad_file("begintop", "holds no alignment block");
  const AlignBlock& b = bt[0];
  const auto qe = number_columns(b.query_seq, b.qs, kGap);
  const auto te = number_columns(b.tem_seq, b.ss, kGap);
  auto angles = [&](const char* file) {
    std::vector<double> v;
    for (const auto& l : read_lines(file))
      for (const auto& w : textio::words(l)) {
        double x = 0;
        if (!textio::parse_real(w, x)) bad_file(file, "holds an angle that is no number");
        v.push_back(x);
      }
    if (static_cast<int>(v.size()) < b.count) bad_file(file, "holds fewer angles than the template has residues");
    return v;
  };
  auto tem_phi = angles("phi"), tem_psi = angles("psi");
  // All secondary-structure lines of the template, not only the first 70 residues.
  std::string tem_sec;
  {
    const auto l = read_lines("sec");
    for (size_t k = 1; k < l.size(); ++k) {
      const auto t = textio::words(l[k]);
      std::string w = t.empty() ? std::string() : t[0].substr(0, 70);
      w.resize(70, ' ');
      tem_sec += w;
    }
  }
  std::vector<int> ss(n + 1, 0);
  {
    const auto l = read_lines("protein.ss2");
    for (int i = 1; i <= n; ++i) {
      const auto t = i + 1 < static_cast<int>(l.size()) ? textio::words(l[i + 1]) : std::vector<std::string>{};
      if (t.size() < 3) bad_file("protein.ss2", "has no prediction for residue " + std::to_string(i));
      ss[i] = t[2] == "H" ? 1 : t[2] == "E" ? 2 : t[2] == "C" ? 3 : 0;
    }
  }
  std::vector<std::string> out;
  auto seven = [&](long long a, long long c = -1) {
    std::string s = " 7 " + std::to_string(a) + (c >= 0 ? " " + std::to_string(c) : "");
    out.push_back(s), out.push_back(s);
  };
  for (int j = 1; j < b.qs && j <= n; ++j) seven(j);
  const double pi_f = 3.141592502593994;
  for (size_t i = 0; i < b.query_seq.size(); ++i) {
    const int t = i < te.size() ? te[i] : kGap, q = qe[i];
    const long long col = b.qs + static_cast<long long>(i);
    if (t == kGap) {
      seven(col, kGap);
      if (q >= 1 && q <= n) ss[q] = 3;
    } else if (q == kGap) {
      continue;
    } else if (t < 1 || t > static_cast<int>(tem_phi.size())) {
      seven(col, kGap);
    } else {
      double& phi = tem_phi[t - 1];
      double& psi = tem_psi[t - 1];
      if (phi < 0) phi += 360;
      if (psi < 0) psi += 360;
      out.push_back(textio::free_real(phi / 180 * pi_f) + " " + std::to_string(col) + " " + std::to_string(t));
      out.push_back(textio::free_real(psi / 180 * pi_f) + " " + std::to_string(col) + " " + std::to_string(t));
      const char c = t <= static_cast<int>(tem_sec.size()) ? tem_sec[t - 1] : ' ';
      if (q >= 1 && q <= n && c >= '1' && c <= '3') ss[q] = c - '0';
    }
  }
  for (int j = b.qe + 1; j <= n; ++j) seven(j);
  write_lines("dehidral", out);
  write_lines("dehidral_1", std::vector<std::string>(out.begin() + (out.empty() ? 0 : 1), out.end()));
  std::vector<int> f1;
  auto coil = [&](int j) { return j >= 1 && j <= n && ss[j] == 3; };
  if (coil(1)) {
    f1.push_back(1);
    if (!coil(2)) f1.push_back(1);
  }
  for (int j = 2; j <= n - 1; ++j) {
    if (!coil(j)) continue;
    if (!coil(j - 1)) f1.push_back(j);
    if (!coil(j + 1)) f1.push_back(j);
  }
  std::vector<std::string> l1;
  for (int v : f1) l1.push_back(std::to_string(v));
  write_lines("frament1", l1);
  write_frament("frament", f1);
}

void genfrag() {
  const auto regin = read_frament("frament");
  const auto bt = read_blocks("begintop");
  if (bt.empty()) bad_file("begintop", "holds no alignment block");
  const int qs = bt[0].qs, qe = bt[0].qe;
  const int m2 = static_cast<int>(regin.size());
  auto R = [&](int i) { return regin[i - 1]; };
  int a = 0, b = m2 + 1;
  for (int i = m2; i >= 1; --i) {
    if (qs < R(i)) a = i;
    if (qe < R(i)) b = i;
  }
  std::vector<int> f2, f1;
  if (a == 0) {
    // No stretch lies after the aligned start: nothing is inside the aligned part.
    f1 = regin;
  } else {
    if (a % 2 == 0) f2.push_back(qs);
    for (int i = a; i <= b - 1; ++i) f2.push_back(R(i));
    if (b % 2 == 0 && b < m2) f2.push_back(qe);
    const int head = a % 2 == 0 ? a : (a == qs ? a + 1 : a - 1);
    for (int i = 1; i <= head; ++i) f1.push_back(R(i));
    for (int i = (b % 2 == 0 ? b - 1 : b); i <= m2; ++i) f1.push_back(R(i));
  }
  write_frament("frament2", f2);
  write_frament("frament1", f1);
  const std::string pdb = "PDB/" + id_of(bt[0].token) + ".pdb";
  if (!base::copy_if_there(pdb, "template.pdb")) bad_file(pdb, "of the best template is not in the database");
  base::copy_checked("protein.seq", "sequence");
}

}  // namespace promod
