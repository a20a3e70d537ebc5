// Reading what the stand-in launcher (programs/stand_in_launcher.cpp, its
// path in STAND_IN_LAUNCHER) recorded, and waiting for it to do so.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace launcher::test {

struct StandInRecord {
  long pid = 0;
  long sid = 0;
  bool stdin_empty = false;
  std::string fds;                  // open descriptors above 2, comma-separated
  std::string mark;                 // its STAND_IN_MARK
  std::optional<std::string> lock;  // "held" or "busy" when asked to try the lock
  std::vector<std::string> args;
};

// The record at `path` once it exists (at most `limit`), none when it never
// appears. The record is removed once read, which lets a stand-in that holds
// the instance lock end.
std::optional<StandInRecord> wait_for_stand_in(const std::filesystem::path& path,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace launcher::test
