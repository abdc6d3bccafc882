// For tests of readers that must refuse a FIFO without waiting on it: should a
// reader wait after all (the fault such a test looks for), the FIFO's other end
// is opened after kReleaseAfter, so that the reader ends and its test fails
// instead of hanging. A reader that refuses the FIFO returns in well under a
// second; a test that bounds its time sets the bound far below kReleaseAfter.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace testing_support {

class FifoRelease {
 public:
  static constexpr std::chrono::seconds kReleaseAfter{60};

  explicit FifoRelease(std::string fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          const auto start = std::chrono::steady_clock::now();
          while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - start < kReleaseAfter) continue;
            // Succeeds only while a reader has the FIFO open, and lets it go.
            const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
          }
        }) {}
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;
  ~FifoRelease() {
    done_ = true;
    thread_.join();
  }

 private:
  std::string fifo_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testing_support
