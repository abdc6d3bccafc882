#include "base/allfailed.h"

#include "base/fatal.h"

namespace base {

std::string all_failed_text(const AllFailed& f) {
  std::string t = "Code: " + f.code;
  t += "\n Command: " + f.command;
  t += "\n Look at: " + f.look_at;
  if (!f.missing.empty()) t += "\n Missing: " + f.missing;
  t += "\n To go on: " + f.resume;
  return t;
}

void stop_all_failed(const AllFailed& f) {
  fatal_framed(frame_centred("ERROR: every member of " + f.what + " failed"), all_failed_text(f));
}

}  // namespace base
