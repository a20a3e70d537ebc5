// What the Linux drivers of the Windows build's programs share: the settings
// the Windows build's test list hands them, and Linux paths as the Windows
// programs under Wine name them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace launcher::wine
