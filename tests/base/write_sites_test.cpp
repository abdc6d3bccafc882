// Every file the program writes reaches the disk through the checked writers of
// base/files: a scan of the sources for any other way of writing a file (a
// stream, a C file handle, a descriptor opened for writing, a filesystem copy),
// which would fail silently on a full disk or past a file-size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The places that may write past the checked writers, each with its reason.
const std::map<std::string, std::string> kAllowed = {
    {"src/base/files.cpp", "the checked writers themselves"},
    {"src/base/files.h", "the checked append stream's own file"},
    {"src/app/runlock.cpp",
     "the run lock: flock needs a descriptor of its own, and the process number it holds is checked by pwrite"},
};

const std::regex& bare_write() {
  static const std::regex re(
      R"(\b(basic_)?(o?fstream|ofstream)\b)"                                // C++ file streams
      R"(|\b(fopen|freopen|fdopen|fwrite|fputs|fputc|putc|dprintf|creat|pwrite)\s*\()"  // C and POSIX writes
      R"(|\bFILE\s*\*)"                                                    // C file handles
      R"(|\bfprintf\s*\(\s*(?!stderr\b|stdout\b))"                          // fprintf to anything but the terminal
      R"(|\bopen\s*\([^;]*\bO_(WRONLY|RDWR|CREAT|APPEND|TRUNC)\b)"           // descriptors opened for writing
      R"(|\b(fs|filesystem)::copy(_file)?\s*\()");                         // copies outside the checked copy
  return re;
}

// A source line without its // comment and the text of its string literals;
// nothing of an #include (<fstream> is also read from).
std::string code_of(const std::string& line) {
  if (line.find_first_not_of(" \t") != std::string::npos && line.compare(line.find_first_not_of(" \t"), 8, "#include") == 0)
    return "";
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false, out += '"';
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

bool is_bare_write(const std::string& line) { return std::regex_search(code_of(line), bare_write()); }

}  // namespace

TEST(WriteSites, TheScanKnowsABareWriteFromACheckedOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"x(  std::ofstream out("TS.dat", std::ios::app);)x", true},
      {R"x(  std::ofstream("POSCAR", std::ios::trunc) << text;)x", true},
      {R"x(  std::fstream f(path, std::ios::in | std::ios::out);)x", true},
      {R"x(  FILE* f = std::fopen("g_1", "w");)x", true},
      {R"x(  std::fwrite(buf, 1, n, f);)x", true},
      {R"x(  std::fprintf(f, "%d\n", n);)x", true},
      {R"x(  const int fd = ::open(name, O_WRONLY | O_CREAT, 0644);)x", true},
      {R"x(  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);)x", true},
      {R"x(  base::write_file_checked("POSCAR", text);)x", false},
      {R"x(  base::append_checked("results/TS.dat", out.str());)x", false},
      {R"x(  relax::copy_file("POSCAR", "CONTCAR");)x", false},
      {R"x(  std::fprintf(stderr, "Err on execl: %s\n", why);)x", false},
      {R"x(  std::ifstream in(path);)x", false},
      {R"x(  std::ostringstream out;  // was a std::ofstream)x", false},
      {R"x(  base::fatal("cannot fopen(" + name + ")");)x", false},
      {R"x(#include <fstream>)x", false},
  };
  for (const auto& [line, bare] : cases) EXPECT_EQ(is_bare_write(line), bare) << line;
}

TEST(WriteSites, NoFileIsWrittenOutsideTheCheckedWriters) {
  const fs::path root = VELTRIS_SOURCE_DIR;
  bool scanned = false;
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp")) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    scanned = true;
    if (kAllowed.count(rel)) continue;
    std::ifstream in(e.path());
    bool in_block_comment = false;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (in_block_comment) {
        const size_t end = line.find("*/");
        if (end == std::string::npos) continue;
        line = line.substr(end + 2);
        in_block_comment = false;
      }
      if (const size_t start = line.find("/*"); start != std::string::npos && line.find("*/", start) == std::string::npos) {
        in_block_comment = true;
        line = line.substr(0, start);
      }
      if (is_bare_write(line)) found.push_back(rel + ":" + std::to_string(n) + ": " + line);
    }
  }
  ASSERT_TRUE(scanned) << "no sources under " << (root / "src");
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "files written past base::write_file_checked / append_checked / copy_checked / "
                                "AppendStream (a failed write there would pass unnoticed):"
                             << list;
}
