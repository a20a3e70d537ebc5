// A stand-in for the real game: it prints how it was started and stays alive
// for a while, which is all the launcher can observe of a game. Installed as
// Dunmarrow/Dunmarrow.exe in sample releases.
//
//   --sample-lifetime-ms=N   stay alive N milliseconds (default 5000)
//   --sample-exit-code=N     exit with N (default 0)
// Both are printed like every other argument, so a run shows exactly what the
// launcher passed. The folder it was started in follows the arguments.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

bool parse_option(std::string_view arg, std::string_view name, long& value) {
  if (!arg.starts_with(name)) return false;
  arg.remove_prefix(name.size());
  long parsed = 0;
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), parsed);
  if (ec != std::errc() || end != arg.data() + arg.size() || parsed < 0) return false;
  value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long lifetime_ms = 5000;
  long exit_code = 0;
  std::printf("DunMarrow sample game (pid %ld), %d argument(s)\n", static_cast<long>(getpid()), argc - 1);
  for (int i = 1; i < argc; ++i) {
    std::printf("arg %d: [%s]\n", i, argv[i]);
    parse_option(argv[i], "--sample-lifetime-ms=", lifetime_ms);
    parse_option(argv[i], "--sample-exit-code=", exit_code);
  }
  // As UTF-8 on every platform, whatever the system's code page.
  std::error_code ec;
  const std::u8string folder = std::filesystem::current_path(ec).u8string();
  std::printf("folder: [%s]\n", std::string(folder.begin(), folder.end()).c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(lifetime_ms));
  std::printf("DunMarrow sample game exits with %ld\n", exit_code);
  return static_cast<int>(exit_code & 0xff);
}
