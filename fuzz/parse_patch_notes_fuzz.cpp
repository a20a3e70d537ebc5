// Any text as patch notes: the blocks always have the shapes the window
// draws, links are http(s), and no run is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/news.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::news;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t run_bytes = 0;
  for (const Block& b : parse_patch_notes(text)) {
    switch (b.kind) {
      case BlockKind::heading:
        require(b.level >= 1 && b.level <= 4 && !b.marker);
        break;
      case BlockKind::paragraph:
        require(!b.marker);
        break;
      case BlockKind::list_item:
        require(b.indent >= 0 && b.indent <= 3);
        require(!b.marker || (b.marker->size() >= 2 && b.marker->size() <= 4 && b.marker->back() == '.'));
        break;
      case BlockKind::rule:
        require(b.runs.empty());
        break;
    }
    for (const Run& r : b.runs) {
      require(!r.text.empty() || r.link.has_value());
      if (r.link) require(r.link->starts_with("http://") || r.link->starts_with("https://"));
      run_bytes += r.text.size();
    }
  }
  // Markers are dropped and lines joined by one space, so the runs never hold
  // more text than the input.
  require(run_bytes <= size);
  return 0;
}
