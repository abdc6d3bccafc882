// Reading numbers out of the program's result files (struct.dat, logs) in tests.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

// The numbers that follow each `key` in `text` ("Energy=", "Volume="), in order.
inline std::vector<double> numbers_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    v.push_back(std::stod(text.substr(p + key.size())));
  return v;
}

}  // namespace testing_support
