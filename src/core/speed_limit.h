// Download speed limits as players write them: megabytes (1 000 000 bytes)
// a second, a plain number such as "2", "0.5" or "12,5" (a decimal comma is
// what many players type). The console flow, its environment variable and
// the settings file all read them with these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher {

inline constexpr double SPEED_LIMIT_MIN_MBPS = 0.1;
inline constexpr double SPEED_LIMIT_MAX_MBPS = 10000;

// The limit in MB/s, or why it is not one the launcher takes, in plain words
// ("\"fast\" is not a number of MB/s, like 2.5").
Result<double> parse_speed_limit(std::string_view text);
// Whether `mbps` is a limit the launcher takes (one read from a file is
// checked with this too).
bool valid_speed_limit(double mbps);
// The refusal parse_speed_limit gives for a number outside the limits.
Error speed_limit_out_of_range(double mbps);
std::uint64_t speed_limit_bytes_per_second(double mbps);
// The shortest text that reads back as `mbps`: "2.5", "10".
std::string format_speed_limit(double mbps);

// The limit a run follows: one given at start (0: none) over the stored one.
std::optional<double> speed_limit_for_run(std::optional<double> given, std::optional<double> stored);

}  // namespace launcher
