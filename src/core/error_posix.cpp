#include <system_error>

#include "core/error.h"

namespace launcher {

Error Error::from_error_code(const std::error_code& ec) {
  // Both categories carry errno values here.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return io(ec.message(), IoCategory::other);
}

}  // namespace launcher
