// windows.h before sddl.h, which needs its definitions.
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on
#include <fmt/format.h>

#include "core/unique_fd.h"
#include "core/win32.h"
#include "release/system.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Status;

namespace release {

namespace {

// GetConsoleMode succeeds only on a console handle, so a pipe, a file or a missing handle gives
// false; the mode itself goes unused.
bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

void use_utf8_text() {}

std::tm utc_time(std::time_t t) {
  // Microsoft's gmtime_s takes the result first and the time second, the reverse of gmtime_r.
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

Status make_executable(int /*fd*/) { return {}; }

Status write_new_private_file(const fs::path& path, std::string_view contents) {
  // A protected access list that the folder's cannot widen: full access for
  // the file's owner and the system, none for anyone else.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return fail(launcher::win32::last_error().wrap("making an owner-only access list"));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE handle = CreateFileW(launcher::win32::long_path(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read before LocalFree, which may change the thread's last error; the code counts only when the
  // handle is invalid.
  const DWORD code = GetLastError();
  LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(launcher::win32::error_from(code).wrap(fmt::format("creating {}", path.string())));
  launcher::UniqueFd fd(launcher::win32::descriptor_of(handle, 0));
  Status written = fd.valid() ? launcher::write_all(fd.get(), contents) : fail(Error::from_errno(EMFILE));
  if (written) written = launcher::sync_file(fd.get());
  // Closed before the removal below: the file was opened with share mode 0, so Windows refuses to
  // delete it while this handle is open.
  fd.reset();
  if (!written) {
    // A failed removal is dropped, so the caller gets the error of the write or sync.
    std::error_code ignored;
    fs::remove(path, ignored);
    return fail(written.error().wrap(fmt::format("writing {}", path.string())));
  }
  return {};
}

}  // namespace release
