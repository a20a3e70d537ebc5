#include "support/stand_in.h"

#include <sstream>

#include "support/temp_dir.h"

namespace launcher::test {

std::optional<StandInRecord> wait_for_stand_in(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  if (!wait_for_file(path, limit)) return std::nullopt;
  StandInRecord record;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // Only the first '=' splits the line, so "arg=--dir=x" yields the argument "--dir=x".
    std::string value = line.substr(eq + 1);
    if (key == "pid") record.pid = std::stol(value);
    if (key == "sid") record.sid = std::stol(value);
    if (key == "stdin") record.stdin_empty = value == "empty";
    if (key == "fds") record.fds = value;
    if (key == "mark") record.mark = value;
    if (key == "lock") record.lock = value;
    if (key == "arg") record.args.push_back(value);
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return record;
}

}  // namespace launcher::test
