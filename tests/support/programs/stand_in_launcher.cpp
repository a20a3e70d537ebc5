// A stand-in for a launcher that another launcher starts: it writes what it
// was given to the file named by STAND_IN_RECORD and ends. The record holds,
// one per line: "pid=", "sid=" (its session), "stdin=empty" or "stdin=other",
// "fds=" with every open descriptor above 2, "mark=" with STAND_IN_MARK, and
// "arg=" for each argument in order. When STAND_IN_LOCK names a lock file, it
// also takes the lock on it as a launcher taking over would, trying for up to
// 10 s, and records "lock=held" or "lock=busy"; a held lock is kept until the
// record has been read away (support/stand_in.h) or the launcher that
// started it has ended, at most 30 s. Without STAND_IN_RECORD it exits with
// code 3.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string open_descriptors_above_2() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "unknown";
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    if (!list.empty()) list += ",";
    list += entry->d_name;
  }
  ::closedir(dir);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record_path = std::getenv("STAND_IN_RECORD");
  if (record_path == nullptr) return 3;

  char byte = 0;
  ssize_t got = ::read(STDIN_FILENO, &byte, 1);
  std::string record;
  record += "pid=" + std::to_string(::getpid()) + "\n";
  record += "sid=" + std::to_string(::getsid(0)) + "\n";
  record += std::string("stdin=") + (got == 0 ? "empty" : "other") + "\n";
  record += "fds=" + open_descriptors_above_2() + "\n";
  const char* mark = std::getenv("STAND_IN_MARK");
  record += std::string("mark=") + (mark != nullptr ? mark : "") + "\n";
  const pid_t starter = ::getppid();
  bool held = false;
  if (const char* lock_path = std::getenv("STAND_IN_LOCK")) {
    int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    for (int tries = 0; fd >= 0 && !held && tries < 1000; ++tries) {
      held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (!held) ::usleep(10'000);
    }
    record += std::string("lock=") + (held ? "held" : "busy") + "\n";
  }
  for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";

  // Written beside the record and renamed into place, so a reader never sees half of it.
  std::string temp = std::string(record_path) + ".tmp";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) return 4;
  std::fwrite(record.data(), 1, record.size(), out);
  if (std::fclose(out) != 0) return 4;
  if (std::rename(temp.c_str(), record_path) != 0) return 4;
  for (int waits = 0; held && waits < 3000; ++waits) {
    if (::access(record_path, F_OK) != 0 || ::getppid() != starter) break;
    ::usleep(10'000);
  }
  return 0;
}
