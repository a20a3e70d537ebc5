// Every JSON document the engine reads, from the server or from the install
// root, is read whole by its length: bytes after a NUL are still part of the
// document, and only white space may follow its value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "install/layout.h"
#include "manifest/manifest.h"
#include "news/news.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace launcher::engine {
namespace {

using namespace std::string_view_literals;

struct Document {
  std::string_view name;
  std::string valid;
  // Reads `bytes` the way the launcher reads this document; true when accepted.
  std::function<bool(const std::string& bytes)> accepted;
};

std::vector<Document> documents(const test::TempDir& root) {
  const std::string digest(64, 'a');
  return {
      {"manifest.json",
       R"({"schema": 1, "version": "1.0", "date": "2026-11-02", "launcher": 3, "platforms": {"linux": )"
       R"({"file": "Dunmarrow-Linux.tar.gz", "sha256": ")" +
           digest + R"(", "size": 10}}})",
       [](const std::string& bytes) { return manifest::read_manifest(bytes).has_value(); }},
      {"news.json", R"({"schema": 1, "version": "1.0", "markdown": "# Notes"})",
       [](const std::string& bytes) { return news::read_news(bytes).has_value(); }},
      {"status", R"({"players_online": 12})",
       [](const std::string& bytes) { return news::read_status(bytes).has_value(); }},
      {"current", "{\"current\":\"1.0\",\"previous\":null}\n",
       [&root](const std::string& bytes) {
         test::write_file(root / "current", bytes);
         return install::read_pointer(root.path()).has_value();
       }},
      {"launcher-settings.json", R"({"schema": 1, "close_on_launch": false})",
       [](const std::string& bytes) { return settings::read_settings(bytes).has_value(); }},
      {"files.json", R"({"schema":1,"files":[{"path":"Dunmarrow/Dunmarrow.exe","size":3,"sha256":")" + digest +
                         R"("}]})",
       [](const std::string& bytes) { return install::parse_file_list(bytes).has_value(); }},
  };
}

TEST(DocumentReaders, RefuseAnythingButWhiteSpaceAfterTheValueEvenPastANul) {
  test::TempDir root;
  const std::string_view trailers[] = {
      "\0 }}} not json {{{"sv, "\n\0{{{ garbage"sv, "\0"sv, " \r\n\t\0"sv, "\0\n"sv,
  };
  for (const Document& document : documents(root)) {
    ASSERT_TRUE(document.accepted(document.valid)) << document.name;
    EXPECT_TRUE(document.accepted(document.valid + " \r\n\t")) << document.name << " followed by white space";
    EXPECT_FALSE(document.accepted(document.valid + "{{{ garbage")) << document.name << " followed by garbage";
    for (std::string_view trailer : trailers) {
      EXPECT_FALSE(document.accepted(document.valid + std::string(trailer)))
          << document.name << " followed by " << testing::PrintToString(std::string(trailer));
    }
  }
}

}  // namespace
}  // namespace launcher::engine
