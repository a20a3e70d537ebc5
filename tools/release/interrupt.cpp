#include <fmt/format.h>

#include "release/interrupt.h"

namespace release {

launcher::Status check_interrupted() {
  if (!interrupted()) return {};
  return launcher::fail(fmt::format("interrupted by {}", interruption_name()));
}

}  // namespace release
