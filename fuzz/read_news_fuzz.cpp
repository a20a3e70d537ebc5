// Any bytes as news.json; an accepted document has schema 1, and its notes
// go through the patch-notes parser as the window would use them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/news.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto news = launcher::news::read_news(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!news) return 0;
  if (news->schema != 1 || size > 262144) std::abort();
  (void)launcher::news::parse_patch_notes(news->markdown);
  return 0;
}
