// The release maker's command line. Every value is checked against its rule
// here, before any file is read or written, and a refusal names the value and
// the rule it breaks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace release {

extern const std::string_view USAGE;

struct Options {
  std::map<std::string, std::filesystem::path> games;  // platform key -> the folder its archive is made of
  std::filesystem::path out;
  std::string version;
  std::string date;
  std::uint32_t launcher = 0;
  std::map<std::string, std::filesystem::path> launcher_files;  // platform key -> the launcher to publish
  std::optional<std::filesystem::path> news;
  std::optional<std::uint32_t> expires_in_days;  // --expires-in: the manifest's expiry time, days from now
  std::optional<std::filesystem::path> sign;
  std::optional<std::filesystem::path> sign_pass_file;
  std::set<std::string> drop_platforms;
  std::vector<std::string> excludes;
  // --prune-packs: after publishing, remove the chunk store's packs (and
  // pages and roots) that none of the last N releases needs, this one included.
  std::optional<std::uint32_t> prune_packs;
  bool no_chunks = false;  // --no-chunks: the archives alone, no chunk index
  bool replace = false;
  bool allow_unsigned = false;
  bool dry_run = false;
  bool json = false;
  bool help = false;
  std::optional<std::filesystem::path> new_key;  // the key-making command instead of a release
  std::optional<std::string> check;              // --check DIR|URL: the checking command instead of a release
  std::string check_keys;                        // --key: public keys as the build setting takes them
};

// A bad command line; every message names the argument or value at fault.
launcher::Result<Options> parse_options(int argc, char** argv);

// Whether `date` is a real day written YYYY-MM-DD.
bool is_real_date(std::string_view date);

}  // namespace release
