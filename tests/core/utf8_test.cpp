#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string text;  // after replacement
  };
  const std::string r = kFffd;
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},  // é
      {"\xE2\x80\xA6", true, "\xE2\x80\xA6"},            // …
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},    // emoji
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},    // U+10FFFF
      {"a\xFF-", false, "a" + r + "-"},                  // never a lead byte
      {"\x80\x80", false, r + r},                        // stray continuations
      {"\xC0\xAF", false, r + r},                        // overlong '/'
      {"\xE0\x80\x80", false, r + r + r},                // overlong three-byte
      {"\xED\xA0\x80", false, r + r + r},                // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},        // above U+10FFFF
      {"x\xE2\x80", false, "x" + r},                     // cut at the end
      {"\xA6 ok", false, r + " ok"},                     // cut at the start
      {"\xE2\x80-", false, r + "-"},                     // cut in the middle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

// Paths go out as UTF-8 text (messages, the opener, another launcher's command
// line) whatever the letters in them; a path that is not text is shown with
// replacements instead of failing.
TEST(Utf8, PathTextIsUtf8) {
  for (const std::string text : {"plain", "C:/Users/Jos\xC3\xA9/AppData", "/home/\xC5\xBC\xC3\xB3\xC5\x82w/\xE6\xB8\xB8\xE6\x88\x8F",
                                 "\xF0\x9F\x98\x80.txt"}) {
    EXPECT_EQ(path_text(path_from_os_string(text)), text);
  }
#ifdef _WIN32
  const std::filesystem::path not_text(std::wstring{L'a', wchar_t{0xD800}, L'b'});  // an unpaired surrogate
#else
  const std::filesystem::path not_text(std::string("a\xFF" "b"));
#endif
  EXPECT_EQ(path_text(not_text), std::string("a") + kFffd + "b");
}

}  // namespace
}  // namespace launcher
