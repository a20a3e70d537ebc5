/*
 * Starts child processes with a chosen set of standard streams, polls them for their exit, and
 * turns paths into plain, comparable forms. A start copies the given streams into inheritable
 * handles, names just those copies in an attribute list, and hands back the process handle with
 * its id. That handle is later polled until the process ends, at which point the poll closes it
 * and zeroes the caller's copy.
 */
#include "system/spawn_win32.h"

#include <utility>
#include <vector>

namespace launcher::system::detail {
namespace {

// A duplicate of `handle` that the child may inherit; null stays null.
win32::UniqueHandle inheritable(HANDLE handle) {
  // INVALID_HANDLE_VALUE has the same value as the pseudo handle of the current process, so
  // DuplicateHandle would succeed and give the child a handle to the launcher itself.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return win32::UniqueHandle(copy);
}

}  // namespace

Result<StartedProcess> start_process(const std::filesystem::path& program, std::span<const std::string> args,
                                     const std::filesystem::path& folder, HANDLE input, HANDLE output,
                                     HANDLE error) {
  win32::UniqueHandle streams[3] = {inheritable(input), inheritable(output), inheritable(error)};
  std::vector<HANDLE> inherited;
  // Each copy is a handle of its own, so the list holds no value twice even when output and error
  // are the same handle.
  for (const auto& s : streams) {
    if (s.valid()) inherited.push_back(s.get());
  }

  SIZE_T size = 0;
  // This call is expected to fail: it only reports the bytes needed for one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(win32::last_error());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  // The attribute list stores a pointer to this array, not its contents, so `inherited` must stay
  // unchanged and alive until the process is created.
  if (!inherited.empty() && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                       inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                                       nullptr)) {
    return fail(win32::last_error());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0].get();
  startup.StartupInfo.hStdOutput = streams[1].get();
  startup.StartupInfo.hStdError = streams[2].get();

  const win32::LongPath application = win32::long_path(program);
  // Not const, since CreateProcessW may write into the command line.
  std::wstring line = win32::command_line(program, args);
  const std::wstring directory = folder.empty() ? std::wstring() : plain_full_path(folder);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                          EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info)) {
    return fail(win32::last_error());
  }
  CloseHandle(info.hThread);
  return StartedProcess{win32::UniqueHandle(info.hProcess), info.dwProcessId};
}

std::wstring plain_full_path(const std::filesystem::path& folder) {
  std::wstring given = folder.native();
  // The longer prefix is tested first because it also begins with the shorter one:
  // \\?\UNC\server\share loses 8 characters and becomes \\server\share.
  if (given.starts_with(LR"(\\?\UNC\)")) {
    given = LR"(\\)" + given.substr(8);
  } else if (given.starts_with(LR"(\\?\)")) {
    given = given.substr(4);
  }
  // GetFullPathNameW works on the text alone, whatever its length.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    // On success n leaves out the terminating null; when the buffer is too small n is the size
    // needed with it, so n < size means the text fitted.
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

Result<std::optional<GameExit>> try_wait(std::intptr_t& handle) {
  // The wait decides whether the process has ended, because an exit code of 259 looks the same as
  // STILL_ACTIVE. On a timeout or failure the handle stays open for another try.
  const DWORD waited = WaitForSingleObject(win32::as_handle(handle), 0);
  if (waited == WAIT_TIMEOUT) return std::optional<GameExit>();
  if (waited != WAIT_OBJECT_0) return fail(win32::last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(win32::as_handle(handle), &code)) return fail(win32::last_error());
  // Zeroed through the reference, so the owner's destructor does not close it again.
  CloseHandle(win32::as_handle(std::exchange(handle, 0)));
  return std::optional<GameExit>(GameExit{.code = static_cast<int>(code), .signal = 0});
}

win32::UniqueHandle open_null_input() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return win32::UniqueHandle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  // Backup semantics let a folder be opened too, such as the versions folder.
  win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);
  }
  if (buffer.starts_with(LR"(\\?\UNC\)")) return std::filesystem::path(LR"(\\)" + buffer.substr(8));
  if (buffer.starts_with(LR"(\\?\)")) return std::filesystem::path(buffer.substr(4));
  return std::filesystem::path(buffer);
}

}  // namespace launcher::system::detail
