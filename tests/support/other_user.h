// Running what a test runs as another user. Root reads every file whatever
// its mode, so a test whose point is a file its run cannot read runs that run
// as the user nobody when the tests run as root. That user reaches nothing of
// the checkout or of the build tree when these lie in a directory only their
// owner may enter (a home directory, a `mktemp -d`), nor anything under a
// TMPDIR of that kind: the test hands it copies of all it must read (the
// program, the stand-ins) in a place made for it, under a temporary root that
// every user may pass through, and works there.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class OtherUser {
 public:
  static constexpr uid_t kUid = 65534;  // nobody (and its group, nogroup)

  // Whether a run must go as another user to meet a file it may not read.
  static bool needed() { return geteuid() == 0; }

  // Whether every directory on the way to `p`, and `p` itself, lets anyone
  // pass (or read, for a file) without being its owner or in its group.
  static bool reachable(const std::filesystem::path& p) {
    std::filesystem::path at;
    for (const auto& part : std::filesystem::absolute(p)) {
      at /= part;
      struct stat st {};
      if (stat(at.c_str(), &st) != 0) return false;
      const mode_t need = S_ISDIR(st.st_mode) ? S_IXOTH : S_IROTH;
      if (!(st.st_mode & need)) return false;
    }
    return true;
  }

  // The place: a directory of its own under the first temporary root that
  // anyone may reach, the test's own first.
  OtherUser() {
    std::filesystem::path root;
    std::error_code ec;
    for (const std::filesystem::path& r :
         {std::filesystem::temp_directory_path(ec), std::filesystem::path("/tmp"), std::filesystem::path("/var/tmp"),
          std::filesystem::path("/dev/shm")})
      if (!r.empty() && std::filesystem::is_directory(r, ec) && reachable(r)) {
        root = r;
        break;
      }
    if (root.empty()) {
      ADD_FAILURE() << "no temporary directory that another user may enter (TMPDIR, /tmp, /var/tmp, /dev/shm)";
      root = std::filesystem::temp_directory_path(ec);
    }
    std::string tmpl = (root / "veltris-other-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      ADD_FAILURE() << "cannot make a directory under " << root << ": " << std::strerror(errno);
      return;
    }
    place_ = tmpl;
    std::filesystem::permissions(place_, std::filesystem::perms(0755), ec);
  }
  ~OtherUser() {
    std::error_code ec;
    if (!place_.empty()) std::filesystem::remove_all(place_, ec);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Where the test makes its working directory (TempDir dir(other.place())).
  const std::filesystem::path& place() const { return place_; }
  // The program as that user runs it: a copy, made when first asked for.
  const std::filesystem::path& exe() const {
    if (exe_.empty()) exe_ = copy(VELTRIS_EXE, "veltris.x");
    return exe_;
  }

  // A copy of the file or directory tree `from` in the place, as `name`,
  // that anyone may read (and run, where the original may be run).
  std::filesystem::path copy(const std::filesystem::path& from, const std::string& name) const {
    namespace fs = std::filesystem;
    const fs::path to = place_ / name;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "cannot copy " << from << " to " << to << ": " << ec.message();
    open_to_all(to);
    if (fs::is_directory(to, ec))
      for (const auto& e : fs::recursive_directory_iterator(to, ec)) open_to_all(e.path());
    return to;
  }

  // Hands `dir` and everything in it to that user.
  void hand_over(const std::filesystem::path& dir) const {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
      EXPECT_EQ(lchown(e.path().c_str(), kUid, kUid), 0) << e.path();
    EXPECT_EQ(lchown(dir.c_str(), kUid, kUid), 0) << dir;
  }

  // `command` run by that user (setpriv, from util-linux).
  static std::string as_user(const std::string& command) {
    return "setpriv --reuid=" + std::to_string(kUid) + " --regid=" + std::to_string(kUid) + " --clear-groups " +
           command;
  }

 private:
  static void open_to_all(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec || fs::is_symlink(st)) return;
    const bool runs = fs::is_directory(st) || (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(p, fs::perms(runs ? 0755 : 0644), ec);
  }

  std::filesystem::path place_;
  mutable std::filesystem::path exe_;
};

}  // namespace testing_support
