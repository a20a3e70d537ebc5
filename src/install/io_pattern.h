// How extraction writes and verification reads, in numbers. The benchmark's
// yardsticks repeat these patterns without the inflating and the hashing, so
// they take the numbers from here rather than a copy that could drift.
#pragma once

#include <cstddef>

namespace launcher::install {

// Extraction: the reading thread inflates into copy buffers of this size, a
// writer thread hashes and writes each one as it comes, and finished files
// are flushed and closed on a few helper threads. Every buffer handed over
// wakes the other thread: at 64 KiB the wake-ups and thread switches took
// about 14 % of the extraction's CPU time, at 256 KiB about 5 %.
inline constexpr std::size_t EXTRACT_COPY_BUFFER_SIZE = 262'144;
// Copy buffers in flight between the reading and the writing thread.
inline constexpr std::size_t EXTRACT_COPY_BUFFERS = 8;
inline constexpr std::size_t EXTRACT_FLUSH_THREADS = 4;

// Verification: this many threads each take the next file, largest first,
// and read it through a buffer of this size.
inline constexpr std::size_t VERIFY_THREADS = 2;
inline constexpr std::size_t VERIFY_READ_BUFFER_SIZE = 1'048'576;

}  // namespace launcher::install
