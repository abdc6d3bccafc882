// The tests' quoting helpers give back every text unchanged through the real
// shell and the real Python: paths of a checkout or a temporary directory may
// hold any of these characters.
#include "support/quoting.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

using testing_support::py_quote;
using testing_support::run_command;
using testing_support::sh_quote;

const char* const kTexts[] = {"plain",    "a b",         "it's",     "'",          "''",          "$HOME",
                              "a$(echo x)b", "`echo x`", "back\\slash", "not\\na break", "\"double\"",
                              "tab\there", "semi;colon &", "*?[glob]", "-n",          "line\nbreak"};

// All the texts, each followed by '|'.
std::string expected() {
  std::string all;
  for (const std::string text : kTexts) all += text + "|";
  return all;
}

TEST(Quoting, TheShellReadsEachQuotedWordAsItWas) {
  std::string words;
  for (const char* text : kTexts) words += " " + sh_quote(text);
  EXPECT_EQ(run_command("printf '%s|'" + words).out, expected());
}

// The literals go to Python inside a shell word, as the tests hand them over.
TEST(Quoting, PythonReadsEachLiteralAsItWas) {
  std::string literals;
  for (const char* text : kTexts) literals += py_quote(text) + ", ";
  const auto r = run_command("/usr/bin/python3 -c " +
                             sh_quote("import sys\nfor t in (" + literals + "): sys.stdout.write(t + '|')"));
  EXPECT_EQ(r.out, expected());
}

}  // namespace
