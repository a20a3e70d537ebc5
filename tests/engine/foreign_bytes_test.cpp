// Bytes that are not UTF-8, in a server's answers or in the install root,
// reach launcher.log and a failure's details only as U+FFFD: both stay text
// that any reader (an editor, the details dialog, the clipboard) can decode.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/file_logger.h"
#include "core/utf8.h"
#include "engine_harness.h"

namespace launcher::engine::harness {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The real file logger, in a folder of the test, as the process's log sink
// while it lives.
class LogFile {
 public:
  explicit LogFile(const fs::path& folder) : logger_(false), folder_(folder), previous_(log::sink()) {
    logger_.open_folder(folder);
    log::set_sink(&logger_);
  }
  ~LogFile() { log::set_sink(previous_); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::string text() {
    logger_.flush();
    return launcher::test::read_file(folder_ / "launcher.log");
  }
  // The log's lines that contain `text`.
  std::vector<std::string> lines_with(std::string_view text) {
    std::vector<std::string> found;
    const std::string all = this->text();
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
      at = end + 1;
    }
    return found;
  }

 private:
  FileLogger logger_;
  fs::path folder_;
  log::Sink* previous_;
};

TEST_F(EngineTest, ServerBytesThatAreNotUtf8ReachTheLogAsReplacementCharacters) {
  LogFile log(tmp_ / "logs");
  ReleaseServer server;
  // Each body breaks off in a string at a byte no UTF-8 text holds; the
  // reader's message quotes the bytes it read last.
  server.put("/downloads/manifest.json", "{\"schema\": 1, \"version\": \"x\xff\"}");
  server.put("/status", "{\"players_online\": \"\xfe\xfe\"}");
  {
    auto engine = start(server.base_url());
    engine->wait_idle();
    engine->wait_for([](const EngineState& s) { return s.players.kind == PlayerCount::Kind::unavailable; },
                     "the player count refused");

    const Release r = release("1.0");
    serve(server, r);
    server.put("/downloads/news.json", "{\"schema\": 1, \"markdown\": \"caf\xe9 \xc3\"}");
    engine->send(command::Refresh{});
    engine->wait_for(
        [](const EngineState& s) {
          return !s.task && s.update_check.kind == UpdateCheck::Kind::available &&
                 s.news.kind == NewsStatus::Kind::unavailable;
        },
        "the patch notes refused");
  }

  const std::string text = log.text();
  EXPECT_TRUE(is_valid_utf8(text)) << text;
  struct Case {
    std::string_view line;  // what the line says before the quoted bytes
    std::string quoted;     // how the bytes read in the log
  };
  const Case cases[] = {
      {"WARN  manifest unavailable: invalid manifest JSON: ", "\"x" + std::string(REPLACEMENT)},
      {"WARN  server status unavailable: ", "\"" + std::string(REPLACEMENT)},
      {"WARN  news unavailable: invalid news.json: ", "\"caf" + std::string(REPLACEMENT)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = log.lines_with(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.line << "\n" << text;
    EXPECT_NE(lines[0].find(c.quoted), std::string::npos) << lines[0];
  }
}

TEST_F(EngineTest, FailureDetailsQuoteBytesThatAreNotUtf8AsReplacementCharacters) {
  LogFile log(tmp_ / "logs");
  ReleaseServer server;
  auto engine = start_installed(server, release("1.0"));
  // A file list damaged on disk: the reader's message quotes the bad bytes.
  launcher::test::write_file(root() / "versions/1.0/files.json",
                             "{\"schema\":1,\"files\":[{\"path\":\"Dunmarrow/\xff\xfe\",\"size\":1}]}");
  engine->send(command::Verify{});
  EngineState s = engine->wait_for([](const EngineState& st) { return !st.task && st.failure.has_value(); },
                                   "the verify failure");
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->title, "Couldn't check the game files");
  EXPECT_TRUE(is_valid_utf8(s.failure->details)) << s.failure->details;
  EXPECT_TRUE(s.failure->details.starts_with("unreadable file list: ")) << s.failure->details;
  EXPECT_NE(s.failure->details.find("\"Dunmarrow/" + std::string(REPLACEMENT)), std::string::npos)
      << s.failure->details;
  EXPECT_TRUE(is_valid_utf8(s.failure->explanation)) << s.failure->explanation;
  engine->shut_down();

  std::vector<std::string> lines = log.lines_with("ERROR Couldn't check the game files: ");
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find(s.failure->details), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace launcher::engine::harness
