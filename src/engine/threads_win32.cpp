#include <windows.h>

#include "core/win32.h"
#include "engine/threads.h"

namespace launcher::engine {

void name_thread(std::thread& thread, const char* name) {
  // The posix thread model's handle is a pthread; its Windows thread is behind it.
  HANDLE handle = pthread_gethandle(thread.native_handle());
  if (handle != nullptr) (void)SetThreadDescription(handle, win32::widen(name).c_str());
}

}  // namespace launcher::engine
