// What the benchmark drivers share: a failure message and the peak memory.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace launcher::bench {

// Prints "PROGRAM: WHAT" to the standard error and returns the exit status 1.
inline int die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  return 1;
}

// The process's peak resident memory so far, in KiB.
inline long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace launcher::bench
