// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace launcher::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path`, creating parent folders; aborts the test on failure.
void write_file(const std::filesystem::path& path, std::string_view contents);
// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// A symbolic link at `link` to the file or folder `target`; false when this
// system makes none (Wine reports success and makes nothing). Other failures
// fail the test. MinGW's library makes no links, so Windows asks the system.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace launcher::test
