// The stand-in launcher of the Windows build: a "newer launcher" that
// another launcher starts. It writes what it was given to the file named by
// STAND_IN_RECORD and ends, one line each: "pid=", "lock=held" or
// "lock=busy" when STAND_IN_LOCK names a lock file (taken as a launcher
// taking over takes it, trying for up to 10 s), and "arg=" for each argument
// in order. A held lock is kept until the record has been read away, at most
// 30 s. Without STAND_IN_RECORD it exits at once with code 3, as a launcher
// that cannot run would. With STAND_IN_REMOVE naming a file, it deletes that
// file and exits with code 1, as a launcher that clears the backups at start
// and then fails would.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "core/win32.h"

namespace {

using launcher::win32::narrow;

bool take_lock(HANDLE file) {
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool write_whole(const std::wstring& path, const std::string& text) {
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  return CloseHandle(out) && ok;
}

}  // namespace

int main() {
  const wchar_t* record_path = _wgetenv(L"STAND_IN_RECORD");
  if (record_path == nullptr) return 3;
  if (const wchar_t* doomed = _wgetenv(L"STAND_IN_REMOVE")) {
    DeleteFileW(doomed);
    return 1;
  }

  std::string record = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  bool held = false;
  if (const wchar_t* lock_path = _wgetenv(L"STAND_IN_LOCK")) {
    HANDLE lock = CreateFileW(lock_path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    for (int tries = 0; lock != INVALID_HANDLE_VALUE && !held && tries < 1000; ++tries) {
      held = take_lock(lock);
      if (!held) Sleep(10);
    }
    record += std::string("lock=") + (held ? "held" : "busy") + "\n";
  }
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) record += "arg=" + narrow(words[i]) + "\n";
  LocalFree(words);

  // Written beside the record and moved into place, so a reader never sees half of it.
  const std::wstring temp = std::wstring(record_path) + L".tmp";
  if (!write_whole(temp, record) || !MoveFileExW(temp.c_str(), record_path, MOVEFILE_REPLACE_EXISTING)) return 4;
  for (int waits = 0; held && waits < 3000; ++waits) {
    if (GetFileAttributesW(record_path) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(10);
  }
  return 0;
}
