// The game as the engine tests see it: a real program placed as
// Dunmarrow/Dunmarrow.exe. It prints how it was started, then behaves as its
// arguments tell it:
//   --lifetime-ms=N     stay alive N milliseconds (default 0)
//   --exit-code=N       then exit with N (default 0)
//   --signal=N          then kill itself with signal N instead of exiting
//   --output-bytes=N    print N bytes of filler lines before anything else ends
//   --output-text=TEXT  print TEXT as it is, after the filler
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

bool number_option(std::string_view arg, std::string_view name, long& value) {
  if (!arg.starts_with(name)) return false;
  arg.remove_prefix(name.size());
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
  return ec == std::errc() && end == arg.data() + arg.size();
}

}  // namespace

int main(int argc, char** argv) {
  long lifetime_ms = 0, exit_code = 0, signal_number = 0, output_bytes = 0;
  std::string text;
  std::printf("stand-in game pid %ld\n", static_cast<long>(::getpid()));
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::printf("arg %d: [%s]\n", i, argv[i]);
    number_option(arg, "--lifetime-ms=", lifetime_ms);
    number_option(arg, "--exit-code=", exit_code);
    number_option(arg, "--signal=", signal_number);
    number_option(arg, "--output-bytes=", output_bytes);
    if (arg.starts_with("--output-text=")) text = arg.substr(14);
  }
  for (long written = 0; written < output_bytes; written += 64) {
    std::printf("%.*s\n", static_cast<int>(std::min(63L, output_bytes - written - 1)),
                "filler-filler-filler-filler-filler-filler-filler-filler-filler-f");
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(lifetime_ms));
  if (signal_number != 0) {
    // No core file left in the version folder.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(static_cast<int>(signal_number), SIG_DFL);
    ::raise(static_cast<int>(signal_number));
  }
  return static_cast<int>(exit_code);
}
