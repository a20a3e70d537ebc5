#include "settings/settings.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>
#include <algorithm>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/speed_limit.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "settings/platform_paths.h"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "launcher::settings";

// Present fields must have their exact type; null counts as a wrong type.
Status read_bool(const json::Record& record, std::string_view field, bool& target) {
  if (const json::Value* v = record.find(field)) {
    auto b = json::to_bool(*v, field);
    if (!b) return fail(b.error());
    target = *b;
  }
  return {};
}

std::string_view json_bool(bool b) { return b ? "true" : "false"; }

// Absent or null: no limit. A number must be one the launcher takes, so a
// file edited by hand to 0 or to something absurd is refused like any wrong
// value rather than read as a limit nobody chose.
Status read_speed_limit(const json::Record& record, std::string_view field, std::optional<double>& target) {
  const json::Value* v = record.find(field);
  if (v == nullptr || v->is_null()) return {};
  const double mbps = std::visit(
      [](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                      std::is_same_v<T, double>) {
          return static_cast<double>(x);
        } else {
          return -1;
        }
      },
      v->data());
  if (mbps < 0) return fail(fmt::format("`{}`: expected a number of MB/s, found {}", field, v->describe()));
  if (!valid_speed_limit(mbps)) return fail(speed_limit_out_of_range(mbps).wrap(fmt::format("`{}`", field)));
  target = mbps;
  return {};
}

// A stored install location is only usable as a full path; a relative one
// would resolve against whatever folder the launcher happened to start in.
bool is_usable_install_dir(const fs::path& dir) {
  return dir.is_absolute() && dir.native().find(fs::path::value_type{}) == fs::path::string_type::npos;
}

}  // namespace

fs::path settings_path(const fs::path& root) { return root / SETTINGS_FILE_NAME; }

Result<Settings> read_settings(std::string_view document) {
  auto value = json::parse(document);
  if (!value) return fail(value.error());
  auto record = json::Record::open(
      *value,
      {"schema", "game_options", "install_dir", "close_on_launch", "launcher_offer_dismissed", "download_limit_mbps",
       "interface_size"},
      "struct Settings");
  if (!record) return fail(record.error());

  Settings settings;
  if (const json::Value* v = record->find("schema")) {
    auto schema = json::to_u32(*v, "schema");
    if (!schema) return fail(schema.error());
    settings.schema = *schema;
  }
  if (const json::Value* v = record->find("game_options")) {
    auto options = read_game_options(*v);
    if (!options) return fail(options.error());
    settings.game_options = std::move(*options);
  }
  auto install_dir = record->optional_string("install_dir");
  if (!install_dir) return fail(install_dir.error());
  if (*install_dir) settings.install_dir = path_from_os_string(**install_dir);
  if (auto s = read_bool(*record, "close_on_launch", settings.close_on_launch); !s) return fail(s.error());
  if (auto s = read_bool(*record, "launcher_offer_dismissed", settings.launcher_offer_dismissed); !s) {
    return fail(s.error());
  }
  if (auto s = read_speed_limit(*record, "download_limit_mbps", settings.download_limit_mbps); !s) {
    return fail(s.error());
  }

  if (const json::Value* v = record->find("interface_size"); v != nullptr && !v->is_null()) {
    auto size = json::to_u32(*v, "interface_size");
    if (!size) return fail(size.error());
    // A step a later launcher may offer is no reason to lose the other settings.
    if (std::ranges::find(INTERFACE_SIZES, *size) != std::end(INTERFACE_SIZES)) settings.interface_size = *size;
  }

  // Files written before the schema was numbered say 0, 1 or nothing.
  if (settings.schema < SETTINGS_SCHEMA) settings.schema = SETTINGS_SCHEMA;
  return settings;
}

Result<std::string> format_settings(const Settings& settings) {
  const GameOptions& options = settings.game_options;
  // The settings file must read back: text that is not UTF-8 would make the
  // whole file unreadable on the next start and lose every setting.
  if (!is_valid_utf8(options.extra_arguments)) {
    return fail("extra launch arguments contain invalid UTF-8 characters");
  }
  std::optional<std::string> install_dir;
  if (settings.install_dir) {
    install_dir = path_to_utf8(*settings.install_dir);
    if (!install_dir) return fail("path contains invalid UTF-8 characters");
  }

  std::string out = "{\n";
  out += fmt::format("  \"schema\": {},\n", settings.schema);
  out += "  \"game_options\": {\n";
  out += fmt::format("    \"realistic_characters\": {},\n", json_bool(options.realistic_characters));
  out += fmt::format("    \"realistic_creatures\": {},\n", json_bool(options.realistic_creatures));
  out += fmt::format("    \"capes\": {},\n", json_bool(options.capes));
  out += fmt::format("    \"rain\": \"{}\",\n", rain_mode_name(options.rain));
  out += "    \"extra_arguments\": ";
  json::append_string(out, options.extra_arguments);
  out += "\n  },\n";
  out += "  \"install_dir\": ";
  if (install_dir) {
    json::append_string(out, *install_dir);
  } else {
    out += "null";
  }
  out += ",\n";
  out += fmt::format("  \"close_on_launch\": {},\n", json_bool(settings.close_on_launch));
  out += fmt::format("  \"launcher_offer_dismissed\": {},\n", json_bool(settings.launcher_offer_dismissed));
  out += fmt::format("  \"download_limit_mbps\": {},\n",
                     settings.download_limit_mbps ? format_speed_limit(*settings.download_limit_mbps) : "null");
  out += fmt::format("  \"interface_size\": {}\n", settings.interface_size);
  out += "}";
  return out;
}

Settings load_settings(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return Settings{};
  auto settings = read_settings(*bytes);
  if (!settings) {
    log::warn(kLog, "ignoring unreadable {}: {}", path_text(path), settings.error().chain_text());
    return Settings{};
  }
  if (settings->install_dir && !is_usable_install_dir(*settings->install_dir)) {
    log::warn(kLog, "ignoring install_dir {} in {}: not a full path", path_text(*settings->install_dir), path_text(path));
    settings->install_dir.reset();
  }
  return std::move(*settings);
}

Status save_settings(const fs::path& path, const Settings& settings) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail("settings path has no folder");
  // Formatted before anything touches the disk, so a record that cannot be
  // written leaves no trace.
  auto contents = format_settings(settings);
  if (!contents) return fail(contents.error());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return write_file_atomically(path, *contents);
}

Result<fs::path> prepare_install_root(const fs::path& folder) {
  if (!folder.is_absolute()) return fail(fmt::format("choose a full path, like {}", full_path_example()));
  if (folder.lexically_normal().relative_path().empty()) return fail("choose a folder, not a whole drive");

  fs::path root = folder;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (!ec && listing != fs::directory_iterator()) {
    // A folder with content is only used as it is when it already is an install root.
    const bool existing_root = fs::is_directory(folder / "versions", ec) ||
                               fs::is_regular_file(folder / SETTINGS_FILE_NAME, ec) ||
                               fs::is_regular_file(folder / "launcher.log", ec);
    if (!existing_root) root = folder / "Dunmarrow";
  }

  fs::create_directories(root, ec);
  if (ec) return fail(Error(fmt::format("can't create {}", path_text(root))).with_cause(Error::from_error_code(ec)));

  auto probe = create_temp_file(root);
  if (!probe) return fail(Error(fmt::format("can't write to {}", path_text(root))).with_cause(probe.error()));
  probe->fd.reset();
  fs::remove(probe->path, ec);  // a probe left behind does no harm
  return root;
}

}  // namespace launcher::settings
