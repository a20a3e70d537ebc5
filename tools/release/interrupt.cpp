/*
 * Turns a recorded interruption into an ordinary failed Status that callers can return.
 */
#include "release/interrupt.h"

#include <fmt/format.h>

namespace release {

launcher::Status check_interrupted() {
  if (!interrupted()) return {};
  return launcher::fail(fmt::format("interrupted by {}", interruption_name()));
}

}  // namespace release
