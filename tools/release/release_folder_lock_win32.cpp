#include <fmt/format.h>

#include <cstdio>

#include "core/win32.h"
#include "release/interrupt.h"
#include "release/release_folder.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

// How often a run waiting for the lock looks again; a wait in LockFileEx
// itself could not be ended by Ctrl+C.
constexpr DWORD WAIT_STEP_MS = 200;

// ".NAME.release-lock" beside the folder: inside it, the file would stop a
// failed run from removing the folder it made.
fs::path lock_file_of(const fs::path& out) {
  fs::path folder = fs::absolute(out).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  return folder.parent_path() / ("." + folder.filename().string() + ".release-lock");
}

}  // namespace

Result<FolderLock> lock_release_folder(const fs::path& out) {
  std::error_code ec;
  const bool created = !fs::exists(out, ec);
  fs::create_directories(out, ec);
  if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("creating {}", out.string())));
  const fs::path lock_file = lock_file_of(out);
  // No FILE_SHARE_DELETE: while any run has the file open it cannot be
  // removed, so every run locks the same file.
  HANDLE handle = CreateFileW(launcher::win32::long_path(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(launcher::win32::last_error().wrap(fmt::format("creating the lock file {}", lock_file.string())));
  launcher::UniqueFd fd(launcher::win32::descriptor_of(handle, 0));
  if (!fd.valid())
    return fail(Error::from_errno(EMFILE).wrap(fmt::format("opening the lock file {}", lock_file.string())));
  FolderLock lock(std::move(fd), created, lock_file);
  bool told = false;
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      // A run that failed on a folder it had made removes it again, and the
      // run that waited for it makes it anew.
      fs::create_directories(out, ec);
      if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("creating {}", out.string())));
      return lock;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
      return fail(launcher::win32::last_error().wrap(fmt::format("locking {}", out.string())));
    if (!told) {
      std::fprintf(stderr,
                   "dunmarrow-make-release: another release is being written into %s; waiting for it to finish\n",
                   out.string().c_str());
      told = true;
    }
    if (Status s = check_interrupted(); !s) return fail(s.error());
    Sleep(WAIT_STEP_MS);
  }
}

}  // namespace release
