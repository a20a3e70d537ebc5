/*
 * The POSIX side of the temporary folders: creation with a unique name, removal that copes with
 * read-only folders, and symbolic links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace launcher::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder, so pattern holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod follows them and would change a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  // The loop visits only what lies below path_, so the folder itself is done here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  EXPECT_FALSE(ec) << "linking " << link << ": " << ec.message();
  return !ec;
}

}  // namespace launcher::test
