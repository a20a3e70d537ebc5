// Console, the error box, the shell's opener and the folder picker on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "core/com_win32.h"
#include "core/log.h"
#include "core/win32.h"
#include "system/system.h"

namespace launcher::system {
namespace {

constexpr std::string_view kTarget = "launcher::system";

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The C runtime took its descriptors 0 to 2 (behind stdin, stdout and
// stderr) from the handles of a GUI program's start, which had none; point
// them at the console too, so text printed through the C library shows.
void connect_runtime_stream(HANDLE handle, int fd, int flags) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return;
  }
  const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(copy), flags | _O_BINARY);
  if (opened < 0) {
    CloseHandle(copy);
    return;
  }
  if (opened != fd) {
    _dup2(opened, fd);
    _close(opened);
  }
}

}  // namespace

bool attach_console(bool allow_create) {
  // Started from a console with redirected output, or by a program that gave
  // it pipes: standard error is already there.
  if (usable(GetStdHandle(STD_ERROR_HANDLE))) return true;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!allow_create || !AllocConsole()) return false;
  }
  // The launcher's text is UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (usable(output)) {
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, output);
    connect_runtime_stream(output, 1, _O_WRONLY);
    connect_runtime_stream(output, 2, _O_WRONLY);
  }
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (usable(input)) {
    SetStdHandle(STD_INPUT_HANDLE, input);
    connect_runtime_stream(input, 0, _O_RDONLY);
  }
  return true;
}

void show_error_box(std::string_view title, std::string_view text) {
  log::error(kTarget, "{}: {}", title, text);
  MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(), MB_OK | MB_ICONERROR);
}

// The shell answers at once; `opener_wait` is for openers that run as programs.
Status open_path(std::string_view target, std::chrono::milliseconds /*opener_wait*/) {
  log::info(kTarget, "opening {}", target);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail(fmt::format("could not open {}", target));
  return {};
}

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  win32::ComApartment com;
  if (FAILED(com.result())) return std::nullopt;
  win32::ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)) ||
      FAILED(dialog->SetTitle(win32::widen(title).c_str())) || FAILED(dialog->Show(nullptr))) {
    return std::nullopt;  // cancelled, or no dialog
  }
  win32::ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
  wchar_t* chosen = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen))) return std::nullopt;
  std::filesystem::path path(chosen);
  CoTaskMemFree(chosen);
  return path;
}

}  // namespace launcher::system
