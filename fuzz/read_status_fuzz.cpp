// Any bytes as the status document: never crashes; a failure always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/news.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto status = launcher::news::read_status(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!status && status.error().message().empty()) std::abort();
  return 0;
}
