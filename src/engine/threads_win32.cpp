#include <windows.h>

#include "core/win32.h"
#include "engine/threads.h"

namespace launcher::engine {
namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 brought thread names, and MinGW's headers do not declare
// the call: it is looked up once, and threads stay unnamed without it.
SetDescription set_thread_description() {
  static const SetDescription function = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetDescription{};
    // Through the generic function type, which converts to any other without a warning.
    return reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

}  // namespace

void name_thread(std::thread& thread, const char* name) {
  SetDescription describe = set_thread_description();
  if (describe == nullptr) return;
  // The posix thread model's handle is a pthread; its Windows thread is behind it.
  HANDLE handle = pthread_gethandle(thread.native_handle());
  if (handle != nullptr) (void)describe(handle, win32::widen(name).c_str());
}

}  // namespace launcher::engine
