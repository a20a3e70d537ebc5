// A stand-in for the game executable. It records, in "record.txt" of its
// working folder, whether it leads its own session, what its standard input
// gives, and each argument on its own line; writes alternately to standard
// output and standard error; then stays alive until a file "stop" appears in
// its working folder (at most ten seconds).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  char byte = 0;
  ssize_t got = ::read(STDIN_FILENO, &byte, 1);
  {
    std::ofstream record("record.txt.tmp", std::ios::trunc);
    record << "session=" << (::getsid(0) == ::getpid() ? "own" : "inherited") << "\n";
    record << "stdin=" << (got == 0 ? "empty" : "other") << "\n";
    for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << "\n";
  }
  // Renamed into place so the test never reads a half-written record.
  std::filesystem::rename("record.txt.tmp", "record.txt");

  std::fputs("out 1\n", stdout);
  std::fflush(stdout);
  std::fputs("err 1\n", stderr);
  std::fputs("out 2\n", stdout);
  std::fflush(stdout);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists("stop") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 7;
}
