// Walking UTF-8 text one code point at a time, the way ImGui decodes it
// (ill-formed bytes come out as U+FFFD).
#pragma once

#include <imgui_internal.h>

#include <string_view>

namespace launcher::gui {

template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, p, end);
    if (length <= 0) break;
    p += length;
    f(c);
  }
}

}  // namespace launcher::gui
