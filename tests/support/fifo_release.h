// For tests of code that must refuse a FIFO without waiting on it: should the
// code wait after all (the fault such a test looks for), the FIFO's other end
// is opened after kReleaseAfter, so that the code ends and its test fails
// instead of hanging. Code that refuses the FIFO returns in well under a
// second; a test that bounds its time sets the bound far below kReleaseAfter.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class FifoRelease {
 public:
  static constexpr std::chrono::seconds kReleaseAfter{60};

  explicit FifoRelease(std::string fifo) : FifoRelease(std::vector<std::string>{std::move(fifo)}) {}

  // Releases both a reader and a writer waiting on each FIFO: a reading end is
  // opened and kept until the test ends (a writer's open returns and its few
  // bytes fit the pipe), and a writing end is opened and closed again at every
  // tick (a reader's open returns and it meets the end of the file).
  explicit FifoRelease(std::vector<std::string> fifos)
      : fifos_(std::move(fifos)), thread_([this] {
          const auto start = std::chrono::steady_clock::now();
          std::vector<int> kept(fifos_.size(), -1);
          while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - start < kReleaseAfter) continue;
            for (size_t k = 0; k < fifos_.size(); ++k) {
              if (kept[k] < 0) kept[k] = open(fifos_[k].c_str(), O_RDONLY | O_NONBLOCK);
              const int fd = open(fifos_[k].c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) close(fd);
            }
          }
          for (const int fd : kept)
            if (fd >= 0) close(fd);
        }) {}
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;
  ~FifoRelease() {
    done_ = true;
    thread_.join();
  }

 private:
  std::vector<std::string> fifos_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testing_support
