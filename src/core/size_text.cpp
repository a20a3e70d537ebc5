/*
 * Picks the unit from the unrounded byte count, then rounds in integers, so no floating-point
 * error can shift a digit.
 */
#include "core/size_text.h"

#include <fmt/format.h>

namespace launcher {
namespace {

// n / d rounded to the nearest whole number, ties to even, without floating point.
template <class Wide>
Wide divide_ties_to_even(Wide n, Wide d) {
  Wide q = n / d;
  Wide r = n % d;
  // 1536 bytes leave q = 1 and r = 512, a tie with q odd, giving 2 KB; 2560 bytes tie at q = 2 and
  // stay 2 KB.
  if (2 * r > d || (2 * r == d && q % 2 == 1)) ++q;
  return q;
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  __extension__ using Wide = unsigned __int128;
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (bytes < KiB) return fmt::format("{} B", bytes);
  if (bytes < MiB) return fmt::format("{} KB", static_cast<std::uint64_t>(divide_ties_to_even<Wide>(bytes, KiB)));
  if (bytes < GiB) {
    const auto tenths = static_cast<std::uint64_t>(divide_ties_to_even<Wide>(Wide(bytes) * 10, MiB));
    return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
  }
  // Times 100, a large count no longer fits 64 bits, hence Wide.
  const auto hundredths = static_cast<std::uint64_t>(divide_ties_to_even<Wide>(Wide(bytes) * 100, GiB));
  return fmt::format("{}.{:02} GB", hundredths / 100, hundredths % 100);
}

}  // namespace launcher
