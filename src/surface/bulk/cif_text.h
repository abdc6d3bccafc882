// CIF text as items and loops: the tokenizer and table both the bulk crystal
// reader and the substrate reader stand on. Tokens end at white space, quoted
// ones at their closing quote; ';' lines open text fields.
#pragma once
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace cif_text {

struct CifData {
  std::map<std::string, std::string> items;          // tag -> value (last wins)
  std::map<std::string, bool> unknown;               // tag -> value was ? or . (or missing)
  std::vector<std::vector<std::string>> loop_tags;   // per loop
  std::vector<std::vector<std::vector<std::string>>> loop_rows;
};

// Reads the whole stream; a loop whose values do not fill whole rows is a
// framed error naming the file and the loop's first tag.
CifData parse_cif(std::istream& in, const std::string& file);

// A CIF number: "5.431(2)" reads as 5.431; "?", "." or text is none.
bool cif_number(std::string s, double& v);

// Column of `tag` in a loop's tags, or -1.
int loop_column(const std::vector<std::string>& tags, const std::string& tag);

// Framed error "ERROR: CIF file <file>: <what>", exit status 1.
[[noreturn]] void cif_error(const std::string& file, const std::string& what);

}  // namespace cif_text
