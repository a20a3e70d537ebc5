/*
 * Reads, checks and words download speed limits in MB/s, and turns them into bytes per second.
 * Typed text must pass a character check, then the conversion, then the range check, and each
 * refusal carries its own sentence.
 */
#include "core/speed_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace launcher {

Result<double> parse_speed_limit(std::string_view text) {
  std::string number(text);
  // A decimal comma works like a point: "2,5" is 2.5, and "1,000" is therefore 1, not a thousand.
  std::replace(number.begin(), number.end(), ',', '.');
  // Keeps out signs and the words "inf" and "nan", which from_chars would accept.
  const bool plain =
      !number.empty() &&
      std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
      std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
  double mbps = 0;
  if (plain) {
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), mbps, std::chars_format::fixed);
    // A number too large for a double ends here; -1 sends it to the same message as malformed
    // text.
    if (ec != std::errc() || end != number.data() + number.size()) mbps = -1;
  }
  if (!plain || mbps < 0) {
    if (!is_valid_utf8(text)) return fail("the value is not a number of MB/s, like 2.5");
    return fail(fmt::format("\"{}\" is not a number of MB/s, like 2.5", text));
  }
  if (!valid_speed_limit(mbps)) return fail(speed_limit_out_of_range(mbps));
  return mbps;
}

bool valid_speed_limit(double mbps) {
  return std::isfinite(mbps) && mbps >= SPEED_LIMIT_MIN_MBPS && mbps <= SPEED_LIMIT_MAX_MBPS;
}

Error speed_limit_out_of_range(double mbps) {
  if (mbps < SPEED_LIMIT_MIN_MBPS) {
    return Error(fmt::format("{} MB/s is below the lowest limit, {} MB/s", format_speed_limit(mbps),
                             format_speed_limit(SPEED_LIMIT_MIN_MBPS)));
  }
  // Whatever is not below the minimum is reported as too high, so call this only for values
  // valid_speed_limit refused.
  return Error(fmt::format("{} MB/s is above the highest limit, {} MB/s", format_speed_limit(mbps),
                           format_speed_limit(SPEED_LIMIT_MAX_MBPS)));
}

std::uint64_t speed_limit_bytes_per_second(double mbps) {
  // A megabyte is 1,000,000 bytes here, not format_size's 1024-based unit: 2.5 gives 2,500,000.
  return static_cast<std::uint64_t>(std::llround(std::clamp(mbps, 0.0, SPEED_LIMIT_MAX_MBPS) * 1e6));
}

std::string format_speed_limit(double mbps) { return fmt::format("{}", mbps); }

std::optional<double> speed_limit_for_run(std::optional<double> given, std::optional<double> stored) {
  if (!given) return stored;
  // A given 0 lifts the stored limit for this run: given 0 with 5 stored yields none.
  if (*given > 0) return given;
  return std::nullopt;
}

}  // namespace launcher
