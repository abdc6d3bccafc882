// The names under which the user knows the files that a member's notices
// (base::note_failed_run, base::note_unphysical_energy) speak of, where the
// program reads them under others. Owns the names in force.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace base {

// The split-mode collector copies a job's out.pw_2 to out.pw before the
// readers judge it, and a notice then names out.pw_2. While an object lives,
// every notice names file `from` as `to`: whole names only (out.pw_2,
// caldir2/out.pw and pwscf.py stay as they are for the pairs out.pw and
// pwscf); the names in force before it come back after.
class NoticeFileNames {
 public:
  explicit NoticeFileNames(std::vector<std::pair<std::string, std::string>> names);
  ~NoticeFileNames();
  NoticeFileNames(const NoticeFileNames&) = delete;
  NoticeFileNames& operator=(const NoticeFileNames&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> before_;
};

}  // namespace base
