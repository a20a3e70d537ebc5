// Any bytes as a settings file: reading must not crash, and whatever reads
// must be written and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::settings;
  auto settings = read_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  // Text that came through the JSON reader is UTF-8, so it can always be written.
  auto written = format_settings(*settings);
  if (!written) std::abort();
  auto again = read_settings(*written);
  if (!again || !(*again == *settings)) std::abort();
  auto rewritten = format_settings(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
