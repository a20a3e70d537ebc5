/*
 * Makes a release out of game folders and publishes it into the release folder. make_release
 * drives it all: it checks the inputs, takes the folder lock, reads what is published now, builds
 * archives, chunks and launcher files under temporary names or in the store, then writes and
 * checks the manifest text before the first file is moved into place. The manifest is written
 * last, as it names everything else, and pruning follows it. A Cleanup object removes what an
 * unfinished run made, and a dry run takes the same path in a folder of its own, then prints the
 * differences instead of moving files. Errors come back as Status or Result, with the failing step
 * wrapped around them.
 */
#include "release/release.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "news/news.h"
#include "release/archive_writer.h"
#include "release/chunk_store.h"
#include "release/file_hash.h"
#include "release/game_folder.h"
#include "release/interrupt.h"
#include "release/keys.h"
#include "release/launcher_file.h"
#include "release/release_folder.h"
#include "release/system.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;
using launcher::manifest::Artifact;
using launcher::manifest::Manifest;
using launcher::manifest::SigningKey;

namespace release {

namespace {

// These names serve both for writing and for telling the release's own files from stray ones.
constexpr std::string_view MANIFEST = "manifest.json";
constexpr std::string_view SIGNATURE = "manifest.json.sig";
constexpr std::string_view NEWS = "news.json";

// Lines for the person running the tool: on standard output, or on standard
// error with --json, which keeps standard output for the JSON document.
struct Report {
  bool json = false;
  // Findings made along the way for the JSON document; make_release picks up the stray files from
  // here at its end.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  template <class... Args>
  void say(fmt::format_string<Args...> f, Args&&... args) {
    std::fprintf(json ? stderr : stdout, "%s\n", fmt::format(f, std::forward<Args>(args)...).c_str());
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... args) {
    std::fprintf(stderr, "dunmarrow-make-release: warning: %s\n", fmt::format(f, std::forward<Args>(args)...).c_str());
  }
};

// Lets a digest from a published manifest match one written in lower case, whatever case the
// manifest uses. Characters other than A to F pass unchanged.
std::string lower_hex(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// A file of the release waiting under its temporary name.
struct Built {
  std::string platform;
  // `temp` is where the finished bytes are now; `name` is the file name they get in the release
  // folder, the same one the artifact carries into the manifest.
  fs::path temp;
  std::string name;
  Artifact artifact;
};

// The temporary files of this run, the release folder when this run made it
// and what it added to the chunk store: all removed unless the release was
// published, so a failed or interrupted run leaves the folder as it found it.
struct Cleanup {
  std::vector<fs::path> temps;
  std::optional<fs::path> made_folder;
  std::optional<StoreSnapshot> store;
  bool published = false;
  // Runs on every return from make_release. The store is put back before the folder is removed,
  // because fs::remove takes away a folder only when nothing is left in it. Temporary paths go
  // whether or not the release was published; files already moved into place have been taken off
  // that list.
  ~Cleanup() {
    std::error_code ec;
    for (const fs::path& t : temps) fs::remove_all(t, ec);
    if (!published && store) store->restore();
    if (!published && made_folder) fs::remove(*made_folder, ec);  // only when empty
  }
};

// Packs one platform's entries into a temporary file in `folder` and returns it with its final
// name, size and digest. Nothing appears under the final name here; make_release does that move
// later.
Result<Built> build_archive(const std::vector<Entry>& entries, std::time_t mtime, const fs::path& folder,
                            const std::string& platform, Cleanup& cleanup) {
  Result<std::string> name = launcher::manifest::archive_file_name(platform);
  if (!name) return fail(name.error());
  Result<launcher::TempFile> temp = launcher::create_temp_file(folder);
  if (!temp) return fail(temp.error().wrap(fmt::format("creating a temporary file in {}", folder.string())));
  // Registered before the first byte is written, so that a failure while packing still removes the
  // file.
  cleanup.temps.push_back(temp->path);
  Status written;
  if (platform == "windows") {
    // libzip writes a file of its own and renames it over this one, which
    // Windows refuses while the file is open.
    temp->fd.reset();
    written = write_zip(entries, mtime, temp->path);
  } else {
    // The tar writer works on the open descriptor, unlike the zip writer, which needs the path.
    // Both ways the descriptor is closed before the file is hashed.
    written = write_tar_gz(entries, mtime, temp->fd.get());
    temp->fd.reset();
  }
  if (!written) return fail(written.error());
  // The digest is taken from the file as it lies on disk, whichever writer made it, and becomes
  // the one in the manifest.
  Result<FileHash> digest = hash_file(temp->path);
  if (!digest) return fail(digest.error().wrap(fmt::format("reading {}", temp->path.string())));
  // Flushed now, so that the later rename doesn't put a name on content that is not yet on disk.
  if (Status flushed = launcher::flush_file(temp->path); !flushed) return fail(flushed.error());
  return Built{platform, temp->path, *name, {*name, digest->sha256, digest->size}};
}

// Writes launcher bytes that check_inputs has already read and accepted. They come from memory,
// not from the path again, so the file published is the one that was checked.
Result<Built> place_launcher(const std::string& bytes, const fs::path& folder, const std::string& platform,
                             std::uint32_t version, Cleanup& cleanup) {
  Result<std::string> name = launcher::manifest::launcher_file_name(platform, version);
  if (!name) return fail(name.error());
  Result<launcher::TempFile> temp = launcher::create_temp_file(folder);
  if (!temp) return fail(temp.error().wrap(fmt::format("creating a temporary file in {}", folder.string())));
  cleanup.temps.push_back(temp->path);
  Status written = launcher::write_all(temp->fd.get(), bytes);
  // Each step runs only if the one before succeeded, so `written` keeps the first error. The sync
  // comes last to cover the mode change as well as the bytes.
  if (written) written = make_executable(temp->fd.get());
  if (written) written = launcher::sync_file(temp->fd.get());
  // Closed on failure too, before the error is returned, since an open file can stand in the way
  // of removing or renaming it on Windows.
  temp->fd.reset();
  if (!written) return fail(written.error());
  return Built{platform, temp->path, *name, {*name, launcher::sha256_hex(std::string_view(bytes)), bytes.size()}};
}

// One object per platform, used for both archives and launchers. Only the archives are given
// indexes, and a platform without one simply has no "index" field.
nlohmann::ordered_json artifacts_json(const std::map<std::string, Artifact>& files,
                                      const std::map<std::string, ChunkIndex>& indexes = {}) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& [platform, a] : files) {
    entries[platform] = {{"file", a.file}, {"sha256", a.sha256}, {"size", a.size}};
    if (auto index = indexes.find(platform); index != indexes.end())
      entries[platform]["index"] = {{"sha256", index->second.root_sha256}, {"size", index->second.root_size}};
  }
  return entries;
}

// What keeps launchers from going back to an older release: the serial, the
// expiry time and the news this release publishes, vouched for by the
// manifest (and so by its signature).
struct Freshness {
  std::uint64_t serial = 1;
  std::optional<std::string> expires;  // "YYYY-MM-DDTHH:MM:SSZ"
  // Kept news counts as well: its digest goes into each new manifest for as long as the file
  // stays.
  std::optional<std::string> news;     // news.json as it will be in the folder, new or kept
};

// `unpacked`: by platform, the bytes of the game's files, which launchers
// check the install drive's room against before they download.
std::string manifest_text(const Options& options, const std::map<std::string, Artifact>& archives,
                          const std::map<std::string, ChunkIndex>& indexes,
                          const std::map<std::string, std::uint64_t>& unpacked,
                          const std::map<std::string, Artifact>& launchers, const Freshness& freshness) {
  // The ordered JSON type keeps fields in the order they are added here. The returned text, its
  // final newline included, is what gets signed, hashed and written, so it must not be reformatted
  // afterwards.
  nlohmann::ordered_json doc;
  doc["schema"] = 1;
  doc["version"] = options.version;
  doc["date"] = options.date;
  doc["launcher"] = options.launcher;
  doc["platforms"] = artifacts_json(archives, indexes);
  // Adds to the entries made just above. `unpacked` must have the same platforms as `archives`, or
  // this would create an entry with a size but no file; make_release fills both in one loop.
  for (const auto& [platform, size] : unpacked) doc["platforms"][platform]["unpacked_size"] = size;
  if (!launchers.empty()) doc["launchers"] = artifacts_json(launchers);
  doc["serial"] = freshness.serial;
  // Optional parts are left out altogether when there is nothing to say, not written as null.
  if (freshness.expires) doc["expires"] = *freshness.expires;
  if (freshness.news) {
    doc["news"] = {{"sha256", launcher::sha256_hex(std::string_view(*freshness.news))},
                   {"size", freshness.news->size()}};
  }
  return doc.dump(2) + "\n";
}

// One more than the published release's serial: launchers keep the highest
// serial they have taken and refuse anything below it, so every release must
// number above the last. A manifest the launcher cannot read is searched for
// its serial all the same, since launchers may have taken it earlier.
Result<std::uint64_t> next_serial(const fs::path& out, const Published& published, Report& report) {
  // Stays empty when the folder has no manifest, and numbering then starts at 1. A published
  // serial of 41 gives 42.
  std::optional<std::uint64_t> last;
  if (published.manifest) {
    last = published.manifest->serial;
  } else if (published.manifest_problem) {
    Result<std::string> text = launcher::read_whole_file(out / MANIFEST);
    if (text) {
      // Parsing with exceptions off gives a discarded value for broken JSON, which is not an
      // object and so fails the test below. A serial that is negative, fractional or a string is
      // passed over as well.
      nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
      if (doc.is_object() && doc.contains("serial") && doc["serial"].is_number_unsigned())
        last = doc["serial"].get<std::uint64_t>();
    }
    if (!last)
      report.warn("no release serial could be read from the {} in {}: numbering releases from 1 again, which "
                  "launchers that took a higher serial refuse",
                  MANIFEST, out.string());
  }
  if (!last) return std::uint64_t{1};
  // Adding one to the largest value would wrap to 0, below every serial taken so far, so the
  // release is refused instead.
  if (*last == std::numeric_limits<std::uint64_t>::max())
    return fail(fmt::format("the release serial of {} is at its largest; no later release can be numbered",
                            (out / MANIFEST).string()));
  return *last + 1;
}

// Now plus `days`, as the manifest writes its expiry time.
std::string expiry_time(std::uint32_t days) {
  // `days` is widened before the multiplication: 50000 days are 4,320,000,000 seconds, more than
  // 32 bits hold.
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  const std::tm utc = utc_time(at);
  // The text is 20 characters and a NUL, well within the buffer, as long as the year has four
  // digits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`, part by part
// as numbers (a missing part counts as 0). Both are valid versions.
int compare_versions(std::string_view a, std::string_view b) {
  // Cuts the first part off `text` and moves `text` past the dot. After the last part `text` is
  // empty, which ends the loop for that side.
  auto next = [](std::string_view& text) {
    const std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    // An exhausted version keeps giving "0", so 1.2 and 1.2.0 come out equal.
    return part.empty() ? std::string_view("0") : part;
  };
  while (!a.empty() || !b.empty()) {
    std::string_view x = next(a), y = next(b);
    // With leading zeros gone, the longer run of digits is the larger number, and runs of equal
    // length compare as text. So parts of any length work without conversion: for 1.10 and 1.9 the
    // first parts match, then "10" is longer than "9" and the result is 1.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The checks that need only the command line and the files it names; nothing
// is written before they pass.
struct Inputs {
  // One time for the entries of all archives in this run.
  std::time_t mtime = 0;
  std::optional<SigningKey> key;
  std::map<std::string, std::string> launcher_bytes;  // platform -> the launcher file
  std::optional<std::string> news;
  // Both the archive and the chunks of a platform are made from this one listing, so they cover
  // the same entries.
  std::map<std::string, GameListing> games;  // platform -> its listed folder
};

// Gathers everything the later steps need from outside the release folder. Contradictions between
// the paths are refused first, then the key, launcher and news files are read, and the game
// folders are listed last.
Result<Inputs> check_inputs(const Options& options, Report& report) {
  Inputs inputs;
  Result<std::time_t> mtime = entry_time();
  if (!mtime) return fail(mtime.error());
  inputs.mtime = *mtime;

  for (const auto& [platform, game] : options.games) {
    // Two folders that are the same are within each other, so that case lands here too and `same`
    // only picks the wording.
    if (is_within(options.out, game)) {
      const bool same = is_within(game, options.out);
      return fail(fmt::format("--out \"{}\" is {} --game \"{}\": the release would pack the previous one into itself",
                              options.out.string(), same ? "the same folder as" : "inside", game.string()));
    }
    if (is_within(game, options.out))
      return fail(fmt::format("--game \"{}\" is inside --out \"{}\": the game folder would be published as it is",
                              game.string(), options.out.string()));
  }
  // The key file and its passphrase file get the same test; an option that was not given is empty
  // and skipped.
  for (const auto& secret : {options.sign, options.sign_pass_file}) {
    if (secret && is_within(*secret, options.out))
      return fail(fmt::format("{} \"{}\" is inside --out \"{}\": it would be published with the release",
                              secret == options.sign ? "--sign" : "--sign-pass-file", secret->string(),
                              options.out.string()));
  }
  if (options.sign) {
    Result<SigningKey> key = read_signing_key(*options.sign, options.sign_pass_file);
    if (!key) return fail(key.error());
    inputs.key = std::move(*key);
  }
  for (const auto& [platform, path] : options.launcher_files) {
    // The launcher number goes along with the bytes' platform, so the file is judged against the
    // release it is meant for.
    Result<std::string> bytes = read_launcher_file(path, platform, options.launcher);
    if (!bytes) return fail(bytes.error().wrap(fmt::format("--launcher-file \"{}={}\"", platform, path.string())));
    inputs.launcher_bytes[platform] = std::move(*bytes);
  }
  if (options.news) {
    Result<std::string> text = launcher::read_whole_file(*options.news);
    if (!text) return fail(text.error().wrap(fmt::format("reading {}", options.news->string())));
    // Read with the launcher's own news reader, so text it can't show is refused before anything
    // is built.
    Result<launcher::news::News> read = launcher::news::read_news(*text);
    if (!read)
      return fail(
          read.error().wrap(fmt::format("--news \"{}\": the launcher would not show it", options.news->string())));
    // A different version or date only warns, since the news can still be shown.
    if (read->version && *read->version != options.version)
      report.warn("{} describes version {}, not {}", options.news->string(), *read->version, options.version);
    if (read->date && *read->date != options.date)
      report.warn("{} is dated {}, not {}", options.news->string(), *read->date, options.date);
    // The original text is kept, not the parsed form, because the manifest's digest must match the
    // bytes written to the folder.
    inputs.news = std::move(*text);
  }
  for (const auto& [platform, game] : options.games) {
    Result<GameListing> listing = list_game(game, options.excludes);
    if (!listing) return fail(listing.error());
    if (listing->excluded > 0)
      report.say("left out {} {} of {} for the {} archive (--exclude)", listing->excluded,
                 listing->excluded == 1 ? "file or folder" : "files and folders", game.string(), platform);
    inputs.games[platform] = std::move(*listing);
  }
  return inputs;
}

// The checks against what the folder publishes now that need no archive.
Status check_against_published(const Options& options, const Published& published, const std::set<std::string>& named,
                               Report& report) {
  const std::string out = options.out.string();
  if (published.manifest) {
    // Leaving out a platform that is published now has to be said outright. A platform passes if
    // it has a --game folder or is named by --drop-platform.
    for (const auto& [platform, _] : published.manifest->platforms) {
      if (options.games.contains(platform) || options.drop_platforms.contains(platform)) continue;
      return fail(fmt::format(
          "{} publishes a {} download (release {}) that this release would drop; give --game {}=DIR to keep it, "
          "or --drop-platform {} to drop it",
          out, platform, published.manifest->version, platform, platform));
    }
  } else if (published.manifest_problem) {
    report.warn("the {} in {} is not one the launcher reads ({}); it is replaced", MANIFEST, out,
                *published.manifest_problem);
  }
  // Only going from signed to unsigned needs consent; signing a folder that was unsigned is
  // accepted without any flag.
  if (published.is_signed && !options.sign && !options.allow_unsigned)
    return fail(fmt::format(
        "{} holds a signed release ({}); every launcher built with a release key would refuse an unsigned one. "
        "Give --sign KEYFILE, or --unsigned to publish it unsigned",
        out, SIGNATURE));

  // `named` holds what this release will name, so it must be complete before this call; a file
  // missing from it would be taken for a stray one.
  Result<std::vector<std::string>> stray = stray_files(options.out, named);
  if (!stray) return fail(stray.error());
  std::vector<std::string> keys;
  for (const std::string& s : *stray) {
    // Stray files are normally left alone, but one that looks like a private key stops the
    // release, since the whole folder gets published.
    if (looks_like_private_key(options.out / s)) keys.push_back(s);
  }
  if (!keys.empty())
    return fail(
        fmt::format("{} holds what looks like a private key ({}); it would be published with the release. "
                    "Move it out of the release folder",
                    out, fmt::join(keys, ", ")));
  if (!stray->empty()) {
    report.say("not part of this release, left as they are in {}: {}", out, fmt::join(*stray, ", "));
    // Kept for the JSON document as well as printed; stray files alone don't fail the run.
    report.doc["stray"] = *stray;
  }
  return {};
}

// Refuses a release that players who already have its version, or launcher
// files of its launcher version, would never get.
Status check_versions(const Options& options, const Manifest& old, const std::map<std::string, Artifact>& archives,
                      const std::map<std::string, Artifact>& launchers, Report& report) {
  // Runs after the build because it compares finished digests, yet before any file is moved. The
  // same version text with changed content, a lower version, and a reused launcher number each
  // need --replace.
  const std::string out = options.out.string();
  const int order = compare_versions(options.version, old.version);
  // Sameness goes by text, order by number. Going from 1.2 to 1.2.0 gives order 0 with different
  // texts, so neither branch applies and no --replace is asked for.
  if (options.version == old.version) {
    std::vector<std::string> changed;
    for (const auto& [platform, a] : archives) {
      auto was = old.platforms.find(platform);
      // A platform the old release didn't have is an addition, not a change, and is never counted
      // here.
      if (was != old.platforms.end() && lower_hex(was->second.sha256) != a.sha256)
        changed.push_back(fmt::format("the {} archive", platform));
    }
    // Launcher files are compared only under the same launcher number; a new number is expected to
    // bring other content.
    if (old.launcher == options.launcher) {
      for (const auto& [platform, a] : launchers) {
        auto was = old.launchers.find(platform);
        if (was != old.launchers.end() && lower_hex(was->second.sha256) != a.sha256)
          changed.push_back(fmt::format("the {} launcher {}", platform, a.file));
      }
    }
    if (!changed.empty() && !options.replace)
      return fail(fmt::format(
          "version {} is published in {} already, with other content ({} {}); players who have {} would never "
          "get this one, as the launcher compares version text. Give it a new --version, or --replace to publish "
          "it anyway",
          options.version, out, fmt::join(changed, " and "), changed.size() == 1 ? "differs" : "differ",
          options.version));
    if (!changed.empty()) report.say("replacing {} with other content under the same version", old.version);
  } else if (order < 0) {
    if (!options.replace)
      return fail(
          fmt::format("version {} is lower than {}, which {} publishes now; players would go back to {}. "
                      "Give --replace to roll back on purpose",
                      options.version, old.version, out, options.version));
    report.say("replacing {} with {}", old.version, options.version);
  }
  // The same test for a release with a new version text, where the branch above was not taken: the
  // game moves on, but the launcher number was reused.
  if (old.launcher == options.launcher && options.version != old.version) {
    for (const auto& [platform, a] : launchers) {
      auto was = old.launchers.find(platform);
      if (was != old.launchers.end() && lower_hex(was->second.sha256) != a.sha256 && !options.replace)
        return fail(fmt::format(
            "launcher {} for {} is published in {} already as another file; launchers of version {} would never get "
            "this one. Give it a new --launcher number, or --replace to publish it anyway",
            options.launcher, platform, out, options.launcher));
    }
  }
  return {};
}

std::string describe(const Artifact& a) { return fmt::format("{} ({} bytes, sha256 {})", a.file, a.size, a.sha256); }

std::string describe(const ChunkIndex& i) {
  return fmt::format(
      "{} files in {} chunks, {} of them new ({} bytes, {} stored in {} new {}); index {} bytes, root {}/roots/{}.root",
      i.files, i.chunks, i.new_chunks, i.new_plain_bytes, i.new_stored_bytes, i.packs_written,
      i.packs_written == 1 ? "pack" : "packs", i.index_bytes, CHUNKS, i.root_sha256);
}

// Gives an empty object when no chunks were published, so the "chunks" field is there either way.
nlohmann::ordered_json chunks_json(const std::map<std::string, ChunkIndex>& indexes) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [platform, i] : indexes) {
    doc[platform] = {{"index", {{"sha256", i.root_sha256}, {"size", i.root_size}}},
                     {"files", i.files},
                     {"chunks", i.chunks},
                     {"new_chunks", i.new_chunks},
                     {"new_plain_bytes", i.new_plain_bytes},
                     {"new_stored_bytes", i.new_stored_bytes},
                     {"packs_written", i.packs_written},
                     {"pages_written", i.pages_written},
                     {"index_bytes", i.index_bytes}};
  }
  return doc;
}

// What --prune-packs removes, and the list file without the roots that go.
struct Pruning {
  // Paths relative to the chunk store; make_release joins them to it when it removes them.
  std::vector<std::string> files;  // under the store
  std::vector<ListedRoot> list;
};

// Works out what to remove and what the new list file says, but changes nothing itself. That lets
// make_release find a failure before it publishes, print the plan in a dry run, and delete only
// once the new manifest is in place.
Result<Pruning> plan_pruning(const Options& options, const fs::path& store, const fs::path& work_store,
                             const std::vector<ListedRoot>& listed, const std::map<std::string, ChunkIndex>& indexes,
                             std::uint64_t serial) {
  Pruning pruning{{}, listed};
  std::vector<std::string> live;
  for (const auto& [platform, index] : indexes) {
    // The new release's roots go into the list and also into `live`, which hands them to the
    // search as roots still in use.
    pruning.list.push_back({serial, options.version, platform, index.root_sha256, index.root_size});
    live.push_back(index.root_sha256);
  }
  // Without --prune-packs the list just grows by this release's rows and no file is marked for
  // removal.
  if (!options.prune_packs) return pruning;
  Result<std::vector<std::string>> unneeded =
      unneeded_store_files(store, listed, live, work_store, *options.prune_packs);
  // The search is given the older rows only, with this release's roots passed separately; the work
  // store is where a dry run keeps its own index copies.
  if (!unneeded) return fail(unneeded.error().wrap("--prune-packs"));
  pruning.files = std::move(*unneeded);
  const std::set<std::string> going(pruning.files.begin(), pruning.files.end());
  // A row goes when its root file is among those to be removed, so the list never names a root
  // that pruning takes away. Several rows with the same root go together.
  std::erase_if(pruning.list,
                [&](const ListedRoot& r) { return going.contains(fmt::format("roots/{}.root", r.root_sha256)); });
  return pruning;
}

}  // namespace

// Runs the phases in an order that matters: refusals come as early as their facts are known, all
// building happens before the first move, and the manifest is the point where the release becomes
// public. An early return is enough to abandon a run, as the Cleanup object and the lock undo
// themselves.
Status make_release(const Options& options) {
  Report report{options.json};
  Result<Inputs> inputs = check_inputs(options, report);
  if (!inputs) return fail(inputs.error());

  // Declared first so that it goes last: the clean-up runs under the lock.
  std::optional<FolderLock> lock;
  Cleanup cleanup;
  std::error_code ec;
  // A dry run makes no folder, but where one exists it waits like any run for
  // one writing into it, so that what it compares with is a whole release.
  bool out_exists = fs::exists(options.out, ec);
  // lock_release_folder is not reached with something that exists but is no folder in a dry run.
  if (out_exists && options.dry_run && !fs::is_directory(options.out, ec))
    return fail(fmt::format("--out \"{}\" is not a folder", options.out.string()));
  if (!options.dry_run || out_exists) {
    Result<FolderLock> locked = lock_release_folder(options.out);
    if (!locked) return fail(locked.error());
    lock.emplace(std::move(*locked));
    if (!options.dry_run) {
      // Only a folder this run created is set down for removal; one that was there before is never
      // removed, even if empty.
      if (lock->created()) cleanup.made_folder = options.out;
      // Done under the lock, when no other run can be using the temporary files found here.
      if (Status removed = remove_leftovers(options.out); !removed) return fail(removed.error());
    }
    // Another run may have made and published it while this one waited.
    out_exists = true;
  }
  // Stays empty when a dry run names a folder that doesn't exist yet, so the steps below treat it
  // as a first release.
  Published published;
  if (out_exists) {
    Result<Published> read = read_published(options.out);
    if (!read) return fail(read.error());
    published = std::move(*read);
  }
  const fs::path store = options.out / CHUNKS;
  const bool chunked = !options.no_chunks;
  std::vector<ListedRoot> listed;
  if (chunked) {
    Result<std::vector<ListedRoot>> read = read_releases_list(store);
    if (!read) return fail(read.error());
    listed = std::move(*read);
  }

  // The files this release names: a stray file is any other.
  std::set<std::string> named = {std::string(MANIFEST), std::string(SIGNATURE), std::string(NEWS)};
  for (const auto& [platform, _] : options.games) named.insert(*launcher::manifest::archive_file_name(platform));
  std::map<std::string, Artifact> kept_launchers;
  // Only for an unchanged launcher number, as the files belong to the number they were published
  // under.
  if (published.manifest && published.manifest->launcher == options.launcher) {
    // A launcher file published for this launcher version stays in the
    // manifest when no new one is given for its platform, as long as it is
    // still in the folder as the manifest describes it.
    for (const auto& [platform, a] : published.manifest->launchers) {
      if (options.launcher_files.contains(platform)) continue;
      // Hashed again instead of trusting the manifest. A file that is missing, unreadable or
      // changed is quietly not carried over, and not being in `named`, it counts as stray if it is
      // still there.
      Result<FileHash> digest = hash_file(options.out / a.file);
      if (digest && digest->sha256 == lower_hex(a.sha256) && digest->size == a.size) {
        kept_launchers[platform] = a;
        named.insert(a.file);
      }
    }
  }
  for (const auto& [platform, _] : options.launcher_files)
    named.insert(*launcher::manifest::launcher_file_name(platform, options.launcher));
  // Before the long work of building, so that a dropped platform, a missing signature or a stray
  // key is reported at once.
  if (out_exists) {
    if (Status checked = check_against_published(options, published, named, report); !checked)
      return fail(checked.error());
  }

  // Where the files are built: the release folder, so that they are moved
  // into place by renames; a dry run builds in a folder of its own elsewhere.
  fs::path work = options.out;
  if (options.dry_run) {
    Result<fs::path> folder = launcher::create_unique_folder(fs::temp_directory_path(ec), ".tmp-dunmarrow-release-");
    if (!folder) return fail(folder.error().wrap("making a folder for the dry run"));
    // The whole folder is registered, so everything the dry run builds in it goes with it.
    cleanup.temps.push_back(*folder);
    work = *folder;
  }
  std::vector<Built> built;
  // Starts with the kept launchers; new files are added below for platforms that were skipped when
  // keeping, so the two never compete.
  std::map<std::string, Artifact> archives, launchers = kept_launchers;
  std::map<std::string, std::uint64_t> unpacked;
  for (const auto& [platform, listing] : inputs->games) {
    unpacked[platform] = listing.expanded_size;
    // Progress lines appear only for a person at a terminal; the results further down are reported
    // in any case.
    if (!options.json && stdout_is_terminal())
      report.say("building the {} archive from {} ({} entries, {} bytes)…", platform,
                 options.games.at(platform).string(), listing.entries.size(), listing.expanded_size);
    Result<Built> archive = build_archive(listing.entries, inputs->mtime, work, platform, cleanup);
    if (!archive) return fail(archive.error().wrap(fmt::format("building the {} archive", platform)));
    archives[platform] = archive->artifact;
    built.push_back(std::move(*archive));
  }
  // The chunk store gets every platform's files as its archive holds them. A
  // dry run publishes into a copy of the store's indexes, which tells it
  // which chunks are new without touching the folder.
  const fs::path work_store = options.dry_run ? work / CHUNKS : store;
  std::map<std::string, ChunkIndex> indexes;
  if (chunked) {
    if (options.dry_run) {
      if (Status copied = copy_store_indexes(store, work_store); !copied) return fail(copied.error());
    } else {
      // Taken before the first chunk is published, since restoring can only lead back to the state
      // seen here.
      cleanup.store = StoreSnapshot::of(store);
    }
    for (const auto& [platform, listing] : inputs->games) {
      if (!options.json && stdout_is_terminal()) report.say("publishing the {} chunks…", platform);
      Result<ChunkIndex> index = publish_chunks(listing.entries, work_store);
      if (!index) return fail(index.error().wrap(fmt::format("publishing the {} chunks", platform)));
      indexes[platform] = std::move(*index);
      // Asked after each platform, so a stop request doesn't have to wait for the rest; returning
      // here lets the clean-up restore the store.
      if (Status s = check_interrupted(); !s) return fail(s.error());
    }
  }
  for (const auto& [platform, bytes] : inputs->launcher_bytes) {
    Result<Built> placed = place_launcher(bytes, work, platform, options.launcher, cleanup);
    if (!placed) return fail(placed.error().wrap(fmt::format("adding the {} launcher", platform)));
    launchers[platform] = placed->artifact;
    built.push_back(std::move(*placed));
  }

  Freshness freshness;
  // Still under the lock, so two runs on the same folder can't take the same serial.
  Result<std::uint64_t> serial = next_serial(options.out, published, report);
  if (!serial) return fail(serial.error());
  freshness.serial = *serial;
  if (options.expires_in_days) freshness.expires = expiry_time(*options.expires_in_days);
  // New news wins; otherwise the published text is used, so that the manifest goes on vouching for
  // the file that stays in the folder.
  freshness.news = inputs->news ? inputs->news : published.news_text;
  const std::string manifest = manifest_text(options, archives, indexes, unpacked, launchers, freshness);
  // The launcher's own reader judges the text before anything is moved. Passing it is not enough,
  // as it can drop single entries without an error, which is why the loops below look for each
  // index and launcher in the result.
  Result<Manifest> checked = launcher::manifest::read_manifest(manifest);
  if (!checked) return fail(checked.error().wrap("the launcher would refuse this manifest"));
  for (const auto& [platform, index] : indexes) {
    auto kept = checked->indexes.find(platform);
    // An entry must come back with the same digest and size, not merely be present.
    if (kept == checked->indexes.end() ||
        kept->second != launcher::manifest::DocumentDigest{index.root_sha256, index.root_size})
      return fail(fmt::format("the launcher would ignore the {} chunk index ({} bytes)", platform, index.root_size));
  }
  Result<Pruning> pruning = plan_pruning(options, store, work_store, listed, indexes, freshness.serial);
  if (!pruning) return fail(pruning.error());
  // Launchers leave out a launcher entry they find wrong instead of refusing
  // the manifest; a release must not publish one.
  for (const auto& [platform, a] : launchers) {
    auto kept = checked->launchers.find(platform);
    if (kept == checked->launchers.end() || kept->second != a)
      return fail(
          fmt::format("the launcher would ignore the {} launcher file {} ({} bytes)", platform, a.file, a.size));
  }
  // Only possible now, when the new digests exist; a first release, or one over a manifest that
  // can't be read, has nothing to be compared with.
  if (published.manifest) {
    if (Status versions = check_versions(options, *published.manifest, archives, launchers, report); !versions)
      return fail(versions.error());
  }
  std::optional<std::string> signature;
  if (inputs->key) {
    Result<std::string> text = inputs->key->sign(manifest);
    if (!text) return fail(text.error());
    const launcher::manifest::PublicKey public_key = inputs->key->public_key();
    // The signature is checked at once against the public half of the same key, passed as a list
    // of one, in the way a launcher would check it.
    Status verified = launcher::manifest::verify_manifest_signature(manifest, *text, {&public_key, 1});
    if (!verified) return fail(verified.error().wrap("the launcher would refuse this signature"));
    signature = std::move(*text);
  }
  // The last look at interrupts in this function: past this point the files are moved into place
  // without stopping to ask again.
  if (Status s = check_interrupted(); !s) return fail(s.error());

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // Collects rows for the JSON document's "files"; the dry run and the real run both feed it.
  auto note_file = [&](std::string_view name, std::uint64_t size, std::string_view sha256, bool replaced) {
    files.push_back({{"file", name}, {"size", size}, {"sha256", sha256}, {"replaced", replaced}});
  };
  const std::string out = options.out.string();
  if (options.dry_run) {
    const Manifest* old = published.manifest ? &*published.manifest : nullptr;
    report.say("dry run: nothing is written into {}", out);
    report.say("version: {} -> {}", old ? old->version : "(none)", options.version);
    report.say("launcher: {} -> {}", old ? std::to_string(old->launcher) : "(none)", options.launcher);
    // Compares what the manifest will name with what it names now, one platform at a time.
    // `before` is null when there is no readable old manifest, and everything then shows as new.
    auto show = [&](std::string_view what, const std::map<std::string, Artifact>& now,
                    const std::map<std::string, Artifact>* before) {
      for (const auto& [platform, a] : now) {
        const Artifact* was = nullptr;
        if (before && before->contains(platform)) was = &before->at(platform);
        // File name, digest and size must all agree. Only an entry that was there and differs is
        // noted as replaced.
        const bool same = was && *was == a;
        report.say("{} {}: {}{}", what, platform, describe(a),
                   same  ? ", unchanged"
                   : was ? fmt::format(", replacing {}", describe(*was))
                         : ", new");
        note_file(a.file, a.size, a.sha256, was && !same);
      }
      if (before) {
        for (const auto& [platform, a] : *before) {
          // The manifest stops naming the file; nothing here deletes it.
          if (!now.contains(platform)) report.say("{} {}: {} is no longer named", what, platform, a.file);
        }
      }
    };
    show("archive", archives, old ? &old->platforms : nullptr);
    show("launcher", launchers, old ? &old->launchers : nullptr);
    for (const auto& [platform, index] : indexes) report.say("chunks {}: {}", platform, describe(index));
    for (const std::string& file : pruning->files) report.say("would remove {}/{} (--prune-packs)", CHUNKS, file);
    report.say("news: {}", inputs->news ? "replaced" : published.news_text ? "kept" : "none");
    report.say("signature: {}", signature ? "signed" : published.is_signed ? "removed" : "none");
  } else {
    for (const Built& b : built) {
      const fs::path target = options.out / b.name;
      // Asked before the move, because afterwards the target exists in any case.
      const bool replaced = fs::exists(target, ec);
      if (Status moved = launcher::replace_file(b.temp, target); !moved)
        return fail(moved.error().wrap(fmt::format("moving the archive to {}", target.string())));
      // The temporary name is gone after the move, so the clean-up has nothing left to remove
      // there.
      std::erase(cleanup.temps, b.temp);
      report.say("wrote {} ({} bytes, sha256 {})", target.string(), b.artifact.size, b.artifact.sha256);
      note_file(b.name, b.artifact.size, b.artifact.sha256, replaced);
    }
    for (const auto& [platform, index] : indexes) report.say("published the {} chunks: {}", platform, describe(index));
    // The list is written while the old manifest still stands. When no index was made, for example
    // with --no-chunks, the list file is left as it is.
    if (!indexes.empty()) {
      Status listed_now = launcher::write_file_atomically(store / RELEASES_LIST, releases_list_text(pruning->list));
      if (!listed_now) return fail(listed_now.error());
    }
    for (const auto& [platform, a] : kept_launchers)
      report.say("keeping the {} launcher {} from release {}", platform, a.file, published.manifest->version);
    if (inputs->news) {
      // Written before the manifest, which carries the digest of exactly these bytes.
      Status written = launcher::write_file_atomically(options.out / NEWS, *inputs->news);
      if (!written) return fail(written.error());
      report.say("wrote {}", (options.out / NEWS).string());
    } else if (published.news_text) {
      // Prefers the version the news itself gives, then that of the published manifest, and falls
      // back to plain words when neither can be read.
      const std::string from = published.news && published.news->version ? *published.news->version
                               : published.manifest                      ? published.manifest->version
                                                                         : "an earlier release";
      report.say("keeping {} from release {}", NEWS, from);
      if (!published.news) report.warn("the {} kept in {} is not one the launcher shows", NEWS, out);
    }
    // The signature goes in before the manifest it signs; without --sign a
    // signature left from an earlier release would no longer match and goes.
    const fs::path signature_path = options.out / SIGNATURE;
    if (signature) {
      Status written = launcher::write_file_atomically(signature_path, *signature);
      if (!written) return fail(written.error());
      report.say("wrote {} (release key {})", signature_path.string(), launcher::hex_encode(inputs->key->public_key()));
    } else if (fs::remove(signature_path, ec)) {
      report.say("removed {}, left from an earlier signed release", signature_path.string());
    } else if (ec) {
      return fail(Error::from_error_code(ec).wrap(fmt::format("removing {}", signature_path.string())));
    }
    // The manifest goes last: a server that already publishes this folder
    // never announces an archive that is not in place yet.
    Status written = launcher::write_file_atomically(options.out / MANIFEST, manifest);
    if (!written) return fail(written.error());
    // Set as soon as the manifest is in place: it now names the new index, so the clean-up must
    // not take the store back, even if the pruning below fails.
    cleanup.published = true;
    report.say("wrote {} (version {})", (options.out / MANIFEST).string(), options.version);
    // Only now: until the new manifest is in place, the one before it may
    // still name what goes.
    for (const std::string& file : pruning->files) {
      const fs::path path = store / file;
      // A file that is already gone returns false with `ec` clear and counts as removed. A real
      // failure ends the run with an error that says the release itself is out.
      if (!fs::remove(path, ec) && ec)
        return fail(Error::from_error_code(ec).wrap(
            fmt::format("the release is published, but removing {} (--prune-packs) failed", path.string())));
      report.say("removed {} (--prune-packs)", path.string());
    }
  }
  // Printed only once everything has succeeded. Report sends its own lines to standard error in
  // this mode, so this document is all this function puts on standard output.
  if (options.json) {
    nlohmann::ordered_json doc;
    doc["out"] = out;
    doc["dry_run"] = options.dry_run;
    doc["version"] = options.version;
    doc["date"] = options.date;
    doc["launcher"] = options.launcher;
    doc["files"] = files;
    // Taken from the same text that is written as the manifest, so a dry run can give it without a
    // file.
    doc["manifest_sha256"] = launcher::sha256_hex(std::string_view(manifest));
    doc["signed"] = signature.has_value();
    doc["news"] = inputs->news ? "written" : published.news_text ? "kept" : "none";
    doc["serial"] = freshness.serial;
    // Missing values are written as null and missing lists as empty arrays, so a reader finds the
    // same fields after every run.
    doc["expires"] = freshness.expires ? nlohmann::ordered_json(*freshness.expires) : nullptr;
    doc["replaced_version"] = published.manifest ? nlohmann::ordered_json(published.manifest->version) : nullptr;
    doc["stray"] = report.doc.contains("stray") ? report.doc["stray"] : nlohmann::ordered_json::array();
    doc["chunks"] = chunks_json(indexes);
    nlohmann::ordered_json pruned = nlohmann::ordered_json::array();
    // In a dry run these are the files that would go, in a real run the ones that went; "dry_run"
    // tells which.
    for (const std::string& file : pruning->files) pruned.push_back(fmt::format("{}/{}", CHUNKS, file));
    doc["pruned"] = pruned;
    std::printf("%s\n", doc.dump(2).c_str());
  }
  return {};
}

}  // namespace release
