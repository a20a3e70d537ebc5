#include <system_error>

#include "core/error.h"
#include "core/win32.h"

namespace launcher {

Error Error::from_error_code(const std::error_code& ec) {
  // The library reports what Windows calls failed with as Windows error
  // numbers, which read as errno values would be other errors altogether
  // (ERROR_SHARING_VIOLATION, 32, is EPIPE); what the C runtime failed with
  // comes as errno values.
  if (ec.category() == std::system_category()) return win32::error_from(static_cast<DWORD>(ec.value()));
  if (ec.category() == std::generic_category()) return from_errno(ec.value());
  return io(ec.message(), IoCategory::other);
}

}  // namespace launcher
