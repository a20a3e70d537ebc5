/*
 * Turns the command line into Options in two steps: the loop reads each argument and checks its
 * value by itself, then the code after it checks how the options go together. --help, --new-key
 * and --check return before the required options and defaults of a release are looked at. A bare
 * game folder and the --platform names wait in locals until the loop ends and are then merged into
 * options.games, which holds one folder per platform. The first rule broken ends the parse with an
 * error.
 */
#include "release/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/build_config.h"
#include "install/layout.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "release/system.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;

namespace release {

// Has to stay a string literal, whose data ends in a zero byte: main hands USAGE.data() to fputs,
// which knows nothing of the view's length. Limits and defaults are repeated here as text, so
// change them together with parse_options.
const std::string_view USAGE =
    "Usage: dunmarrow-make-release --game [PLATFORM=]DIR... --version V --out DIR [--platform linux|windows]...\n"
    "                              [--date YYYY-MM-DD] [--launcher N] [--launcher-file PLATFORM=PATH]...\n"
    "                              [--news FILE] [--sign KEYFILE [--sign-pass-file FILE]] [--unsigned]\n"
    "                              [--replace] [--drop-platform P]... [--exclude GLOB]... [--expires-in DAYS]\n"
    "                              [--prune-packs N | --no-chunks] [--dry-run] [--json]\n"
    "       dunmarrow-make-release --new-key KEYFILE\n"
    "       dunmarrow-make-release --check DIR|URL [--key HEX[,HEX]]\n"
    "       dunmarrow-make-release --help\n"
    "  --game DIR       folder whose contents become Dunmarrow/ in every archive; must hold Dunmarrow.exe\n"
    "  --game PLATFORM=DIR\n"
    "                   the folder for one platform's archive (linux or windows); repeatable, so one release\n"
    "                   holds a Linux and a Windows build\n"
    "  --version V      game version, digits separated by dots, like 1.4.0\n"
    "  --out DIR        release folder to write (created when missing); one release at a time is written\n"
    "                   into it, a second run waits for the first\n"
    "  --platform P     archive to build from a bare --game DIR; repeatable (default: linux)\n"
    "  --date DATE      release date shown to players, YYYY-MM-DD (default: today, UTC)\n"
    "  --launcher N     newest launcher version (default: this launcher's)\n"
    "  --launcher-file PLATFORM=PATH\n"
    "                   publish PATH, a launcher of version N (an ELF file for linux, a PE file for windows),\n"
    "                   under the name players' launchers ask for; repeatable\n"
    "  --news FILE      patch notes to publish as news.json (kept from the published release when left out)\n"
    "  --sign KEYFILE   sign manifest.json with this Ed25519 private key (PEM) into manifest.json.sig\n"
    "  --sign-pass-file FILE\n"
    "                   the pass phrase of an encrypted KEYFILE, its first line (instead of asking)\n"
    "  --unsigned       publish without a signature over a signed release folder\n"
    "  --replace        publish over the same version with other content, or roll back to a lower version\n"
    "  --drop-platform P  leave out platform P although the published release has it\n"
    "  --exclude GLOB   leave out files and folders matching GLOB (a name, or a path with /); repeatable\n"
    "  --expires-in DAYS  launchers with a release key refuse this release DAYS days from now: publish again\n"
    "                   before then (a release made without it never expires)\n"
    "  --prune-packs N  remove from the chunk store (chunks/) the packs, index pages and roots that none of\n"
    "                   the last N releases needs, this one included; what this release needs always stays.\n"
    "                   The releases are the ones listed, oldest first, in chunks/releases.txt\n"
    "  --no-chunks      publish the archives alone: the manifest names no chunk index, so launchers update\n"
    "                   from the archives (the chunk store in --out is left as it is)\n"
    "  --dry-run        make every check and show what would change, writing nothing\n"
    "  --json           print what was written (or would be) as one JSON object on standard output\n"
    "  --new-key KEYFILE  write a new release key: the private key to KEYFILE (readable only by you),\n"
    "                   the public key to KEYFILE.pub, and print the launcher's build setting for it\n"
    "  --check DIR|URL  re-read a published release folder, or the site it was uploaded to (its base URL,\n"
    "                   https, or http on loopback), as launchers read it: the manifest, every file it names\n"
    "                   fetched and re-hashed, the signature (against --key, the public keys), the expiry and\n"
    "                   the news; exits 0 only when a launcher would take the release\n"
    "\n"
    "Environment: SOURCE_DATE_EPOCH, when set, is the time every archive entry carries (otherwise a fixed\n"
    "time), so the same folder always gives the same archive.\n";

namespace {

constexpr std::string_view PLATFORM_RULE = "linux or windows";

// A platform is known when the manifest code has an archive name for it; PLATFORM_RULE is only the
// wording for messages.
bool is_platform(std::string_view key) { return launcher::manifest::archive_file_name(key).has_value(); }

// Tells a platform prefix of --game from a path: linux passes, while Linux, ./a and an empty text
// do not.
bool is_plain_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

launcher::Error rule(std::string_view option, std::string_view value, std::string_view what) {
  return launcher::Error(fmt::format("{} \"{}\": {}", option, value, what));
}

}  // namespace

// Takes exactly ten characters, then tests them against the calendar. 2024-02-29 passes, as 2024
// is divisible by 4 and not by 100. 1900-02-29 fails, as 1900 is divisible by 100 but not by 400,
// which leaves February 28 days.
bool is_real_date(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  // Reads a field of fixed width, in which every character must be a digit: 03 gives 3, while a
  // sign, space or letter is refused. The offsets rely on the length test above.
  auto number = [&](std::size_t at, std::size_t length, int& out) {
    const char* first = date.data() + at;
    const char* last = first + length;
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::from_chars(first, last, out).ptr == last;
  };
  int year = 0, month = 0, day = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return false;
  // The month has to be bounded before it serves as an index into DAYS.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

namespace {

// Arguments are UTF-8 on every system (the Windows tool's manifest makes its
// code page UTF-8), and a path made from UTF-8 says so: a plain string would
// be read in the C library's own character set on Windows.
fs::path argument_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The struct counts years from 1900 and months from 0, so tm_year 125, tm_mon 2 and tm_mday 7 give
// 2025-03-07, the form --date also takes.
std::string today_utc() {
  const std::tm tm = utc_time(std::time(nullptr));
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  options.launcher = launcher::LAUNCHER_VERSION;
  // Held back until the whole line is read, because --platform may come before or after the --game
  // it applies to.
  std::optional<fs::path> bare_game;
  std::vector<std::string> platforms;
  // An option that takes a value must be listed here as well as in the chain below. One missing
  // here would reach its branch with an empty v, and its value would be read as the next argument.
  constexpr std::string_view WITH_VALUE[] = {
      "--game",          "--out",   "--version", "--date",    "--platform", "--launcher",
      "--launcher-file", "--news",  "--sign",    "--new-key", "--exclude",  "--sign-pass-file",
      "--drop-platform", "--check", "--key", "--expires-in", "--prune-packs"};
  // Counts options, not argv entries, since the ++i that fetches a value leaves it alone. --check
  // DIR --key HEX is four entries but two arguments, and the checks after the loop rely on that.
  int arguments = 0;
  for (int i = 1; i < argc; ++i, ++arguments) {
    std::string_view arg = argv[i];
    std::string v;
    if (std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), arg) != std::end(WITH_VALUE)) {
      if (i + 1 >= argc) return fail(fmt::format("{} needs a value", arg));
      // The next entry is the value whatever it looks like, so --out --json names a folder called
      // --json.
      v = argv[++i];
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--game") {
      // PLATFORM=DIR when the part before "=" is a word and the whole value
      // names nothing on disk; a folder whose own name holds "=" stays a folder.
      const std::size_t equals = v.find('=');
      std::error_code ec;
      // With nothing on disk called linux=build, that value means the folder build for linux.
      // Linux=build has no plain word before the = and is taken whole, as a bare folder.
      if (equals != std::string::npos && is_plain_word(std::string_view(v).substr(0, equals)) &&
          !fs::exists(argument_path(v), ec)) {
        const std::string platform = v.substr(0, equals);
        if (!is_platform(platform)) return fail(rule("--game", v, fmt::format("the platform is {}", PLATFORM_RULE)));
        if (equals + 1 == v.size()) return fail(rule("--game", v, "needs a folder after ="));
        if (options.games.contains(platform))
          return fail(rule("--game", v, fmt::format("a second folder for {}", platform)));
        options.games[platform] = argument_path(v.substr(equals + 1));
      } else {
        if (bare_game) return fail(rule("--game", v, "a second folder; give one per platform as PLATFORM=DIR"));
        if (v.empty()) return fail(rule("--game", v, "a folder"));
        bare_game = argument_path(v);
      }
    } else if (arg == "--out") {
      if (v.empty()) return fail(rule("--out", v, "a folder"));
      options.out = argument_path(v);
    } else if (arg == "--version") {
      if (!launcher::install::is_valid_version(v))
        return fail(rule("--version", v, "digits separated by dots, like 1.4.0"));
      options.version = v;
    } else if (arg == "--date") {
      if (!is_real_date(v)) return fail(rule("--date", v, "a real date written YYYY-MM-DD, like 2025-03-07"));
      options.date = v;
    } else if (arg == "--platform" || arg == "--drop-platform") {
      if (!is_platform(v)) return fail(rule(arg, v, PLATFORM_RULE));
      if (arg == "--drop-platform") {
        options.drop_platforms.insert(v);
      } else if (std::find(platforms.begin(), platforms.end(), v) == platforms.end()) {
        platforms.push_back(v);
      }
    } else if (arg == "--launcher") {
      std::uint32_t n = 0;
      // The number must fill the whole value: 12x leaves end short of the last character, and
      // 4294967296 does not fit and sets ec. Zero parses but is refused. --expires-in and
      // --prune-packs use the same test with an upper limit added.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n == 0)
        return fail(rule("--launcher", v, "a launcher version, a whole number from 1 to 4294967295"));
      options.launcher = n;
    } else if (arg == "--launcher-file") {
      const std::size_t equals = v.find('=');
      // There is no bare form here, so both sides of the = are needed. Only the first = splits:
      // linux=a=b gives the path a=b.
      if (equals == std::string::npos || equals == 0 || equals + 1 == v.size())
        return fail(rule("--launcher-file", v, "PLATFORM=PATH"));
      const std::string platform = v.substr(0, equals);
      if (!is_platform(platform))
        return fail(rule("--launcher-file", v, fmt::format("the platform is {}", PLATFORM_RULE)));
      options.launcher_files[platform] = argument_path(v.substr(equals + 1));
    } else if (arg == "--expires-in") {
      std::uint32_t days = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || days == 0 || days > 3650)
        return fail(rule("--expires-in", v, "a number of days from 1 to 3650"));
      options.expires_in_days = days;
    } else if (arg == "--prune-packs") {
      std::uint32_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 10000)
        return fail(rule("--prune-packs", v, "a number of releases from 1 to 10000"));
      options.prune_packs = n;
    } else if (arg == "--news") {
      options.news = argument_path(v);
    } else if (arg == "--sign") {
      options.sign = argument_path(v);
    } else if (arg == "--sign-pass-file") {
      options.sign_pass_file = argument_path(v);
    } else if (arg == "--new-key") {
      options.new_key = argument_path(v);
    } else if (arg == "--check") {
      options.check = v;
    } else if (arg == "--key") {
      // Refusing an empty value lets an empty check_keys mean, after the loop, that --key was not
      // given. The parsed keys are dropped here; main parses the text again.
      if (!launcher::manifest::parse_release_keys(v) || v.empty())
        return fail(rule("--key", v, "public keys of 64 hexadecimal digits separated by commas"));
      options.check_keys = v;
    } else if (arg == "--exclude") {
      // In glob_matches an empty pattern matches only an empty name, so it could exclude nothing.
      if (v.empty()) return fail(rule("--exclude", v, "a name or a path pattern"));
      options.excludes.push_back(v);
    } else if (arg == "--replace") {
      options.replace = true;
    } else if (arg == "--unsigned") {
      options.allow_unsigned = true;
    } else if (arg == "--no-chunks") {
      options.no_chunks = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--json") {
      options.json = true;
    } else {
      return fail(fmt::format("unknown argument: {}", arg));
    }
  }
  // The loop has finished by now, so a wrong argument beside --help is still reported as an error.
  if (options.help) return options;
  if (options.new_key) {
    // The one argument is --new-key itself; even a flag such as --json beside it makes two.
    if (arguments != 1) return fail("--new-key takes no other argument");
    return options;
  }
  if (options.check) {
    if (arguments != (options.check_keys.empty() ? 1 : 2)) return fail("--check takes no other argument than --key");
    return options;
  }
  if (!options.check_keys.empty()) return fail("--key goes with --check DIR|URL");
  if (!bare_game && options.games.empty()) return fail("--game is required");
  if (options.out.empty()) return fail("--out is required");
  if (options.version.empty()) return fail("--version is required");
  // From here on either the bare folder or the map is set, not both, so filling the map below
  // cannot replace a folder given for one platform.
  if (bare_game && !options.games.empty())
    return fail("--game DIR and --game PLATFORM=DIR cannot be mixed; give every platform as PLATFORM=DIR");
  if (bare_game) {
    // Without --platform the bare folder serves CURRENT_PLATFORM alone; with several, each of
    // their archives is built from that same folder.
    if (platforms.empty()) platforms.emplace_back(launcher::manifest::CURRENT_PLATFORM);
    for (const std::string& p : platforms) options.games[p] = *bare_game;
  } else {
    // Beside PLATFORM=DIR, --platform adds nothing: it may only name a platform that already has
    // its folder.
    for (const std::string& p : platforms) {
      if (!options.games.contains(p))
        return fail(rule("--platform", p, fmt::format("no --game {}=DIR is given for it", p)));
    }
  }
  // Needs the finished map: with a bare --game, the platforms were entered only just above, and
  // dropping one of them has to be caught too.
  for (const std::string& p : options.drop_platforms) {
    if (options.games.contains(p))
      return fail(rule("--drop-platform", p, "this release builds it; drop it or build it, not both"));
  }
  if (options.sign_pass_file && !options.sign) return fail("--sign-pass-file goes with --sign KEYFILE");
  if (options.sign && options.allow_unsigned) return fail("--sign and --unsigned cannot be given together");
  if (options.prune_packs && options.no_chunks) return fail("--prune-packs and --no-chunks cannot be given together");
  // Empty can only mean that --date was not given, since is_real_date refuses an empty value.
  if (options.date.empty()) options.date = today_utc();
  return options;
}

}  // namespace release
