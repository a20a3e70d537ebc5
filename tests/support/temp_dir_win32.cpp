// The temporary folders of the Windows build's tests.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace launcher::test {

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) std::abort();
  for (unsigned attempt = 0;; ++attempt) {
    std::filesystem::path candidate = std::filesystem::path(base) /
                                      ("launcher-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = std::move(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 1000) std::abort();
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace launcher::test
