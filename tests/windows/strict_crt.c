// The C runtime as strict as Windows' own, linked into every program of the
// Windows test build. On Windows, msvcrt's stat family refuses any path that
// holds '?' or '*' with ENOENT, so that no wildcard reaches the system's
// search; Wine's does not. The \\?\ prefix of a long path is such a path, and
// std::filesystem checks components with _wstat64, so a long path handed to
// it fails on Windows even for a folder that exists, and passes under Wine.
//
// Each name is linked with -Wl,--wrap for the name and for its import pointer
// (cmake/StrictWindowsCrt.cmake): code declared with dllimport, as libstdc++
// is, calls through __imp_NAME and reaches the pointer below; C code such as
// mingw-w64's own stat wrappers calls NAME and reaches the function.
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

#define STRICT_STAT(name, char_type, find_any, wildcards)      \
  int __real_##name(const char_type* path, void* buffer);       \
  int __wrap_##name(const char_type* path, void* buffer);       \
  int __wrap_##name(const char_type* path, void* buffer) {      \
    if (path != NULL && find_any(path, wildcards) != NULL) {    \
      errno = ENOENT;                                           \
      return -1;                                                \
    }                                                           \
    return __real_##name(path, buffer);                         \
  }                                                             \
  int (*__wrap___imp_##name)(const char_type*, void*) = __wrap_##name;

STRICT_STAT(_wstat, wchar_t, wcspbrk, L"?*")
STRICT_STAT(_wstat64, wchar_t, wcspbrk, L"?*")
STRICT_STAT(_wstati64, wchar_t, wcspbrk, L"?*")
STRICT_STAT(_wstat64i32, wchar_t, wcspbrk, L"?*")
STRICT_STAT(_stat, char, strpbrk, "?*")
STRICT_STAT(_stat64, char, strpbrk, "?*")
STRICT_STAT(_stati64, char, strpbrk, "?*")
STRICT_STAT(_stat64i32, char, strpbrk, "?*")
