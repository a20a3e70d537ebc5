/*
 * Writes and reads whole files in binary mode, so line endings pass unchanged on every platform.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace launcher::test {

void write_file(const std::filesystem::path& path, std::string_view contents) {
  // Parents that already exist are fine; failing to create one throws, as no error_code is passed.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace launcher::test
