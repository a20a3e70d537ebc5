// Starts the clean-up of old launcher backups for the executable named by its
// first argument, with a thousand passes a second apart, waits until the
// backup file named by its second argument is gone, and returns from main
// while the clean-up keeps retrying whatever else it cannot delete. Exit code
// 0 once the backup is gone, 1 when it is still there after ten seconds.
#include <chrono>
#include <filesystem>
#include <thread>

#include "selfupdate/selfupdate.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  launcher::selfupdate::remove_old_launchers(argv[1], {.passes = 1000, .pause = std::chrono::seconds(1)});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(argv[2])) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
