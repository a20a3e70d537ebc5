// What the Linux drivers of the Windows build's programs share: the settings
// the Windows build's test list hands them, Linux paths as the Windows
// programs under Wine name them, and the Wine processes running from a folder.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace launcher::wine {

// The environment variable `name`; a test failure when it is missing, since
// only the Windows build's test list knows the programs' places.
inline std::string setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set; run this program from the Windows build's tests";
    return {};
  }
  return value;
}

// The Windows name of a Linux path: Wine shows the whole file system as Z:.
inline std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The Wine processes running a program from under `folder`: Wine puts the
// program's Windows name first on the command line.
inline std::vector<pid_t> wine_processes_under(const std::filesystem::path& folder) {
  const std::string prefix = windows_path(folder) + "\\";
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string command_line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (command_line.starts_with(prefix)) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// Ends what Wine still runs from under `folder`: a process killed in the
// middle of starting another can leave that one waiting for ever under Wine,
// and nothing of a test may outlive it.
inline void end_wine_processes_under(const std::filesystem::path& folder) {
  for (pid_t pid : wine_processes_under(folder)) ::kill(pid, SIGKILL);
}

}  // namespace launcher::wine
