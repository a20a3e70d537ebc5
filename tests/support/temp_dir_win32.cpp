// The temporary folders of the Windows build's tests.
#include <gtest/gtest.h>
#include <windows.h>

#include "support/temp_dir.h"

namespace launcher::test {

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // The result is the length without the terminator, 0 on failure, or the needed size when the
  // buffer is too small.
  if (n == 0 || n > MAX_PATH) std::abort();
  for (unsigned attempt = 0;; ++attempt) {
    // The process id separates test programs running at once, and the attempt number separates
    // folders made within the same tick.
    std::filesystem::path candidate =
        std::filesystem::path(base) / ("launcher-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = std::move(candidate);
      return;
    }
    // Only a name already taken is worth another try.
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 1000) std::abort();
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  // Windows has separate links for files and folders; a target that does not exist gets a file
  // link.
  const DWORD kind = std::filesystem::is_directory(target, ec) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  const std::filesystem::path to = std::filesystem::path(target).make_preferred();
  const std::filesystem::path at = std::filesystem::path(link).make_preferred();
  if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    ADD_FAILURE() << "linking " << link << ": error " << GetLastError();
    return false;
  }
  // This reads the link's own attributes, not its target's, so a link to nothing still counts as
  // made.
  const DWORD attributes = GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace launcher::test
