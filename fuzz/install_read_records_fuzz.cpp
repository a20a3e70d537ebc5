// Any bytes as the pointer file or a version's files.json: never crashes, an
// accepted pointer names only valid versions, and whatever is accepted reads
// back the same after being written in the launcher's own form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/layout.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::install;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto pointer = parse_pointer(text)) {
    require(is_valid_version(pointer->current));
    require(!pointer->previous || is_valid_version(*pointer->previous));
    auto again = parse_pointer(pointer_text(*pointer));
    require(again && *again == *pointer);
  } else {
    require(!pointer.error().message().empty());
  }

  if (auto list = parse_file_list(text)) {
    auto again = parse_file_list(file_list_text(*list));
    require(again && *again == *list);
  } else {
    require(!list.error().message().empty());
  }
  return 0;
}
