// dunmarrow-make-release: turns a game folder into a release folder that a
// download server can publish as it is:
//   OUT/Dunmarrow-Linux.tar.gz and/or OUT/Dunmarrow-Windows.zip  (every entry under "Dunmarrow/")
//   OUT/dunmarrow-launcher-vN and/or OUT/DunmarrowLauncher-vN.exe (only with --launcher-file)
//   OUT/manifest.json                                            (version, date, launcher, archives,
//                                                                 launcher files)
//   OUT/news.json                                                (only with --news)
//   OUT/manifest.json.sig                                        (only with --sign)
//
// `--new-key KEYFILE` instead makes a release key pair for --sign and prints
// the public key in the form the launcher's DUNMARROW_RELEASE_KEY build
// setting takes.
//
// The manifest is checked with the launcher's own reader before anything is
// written, so a release the launcher would refuse is never published. Archives
// are built under temporary names and moved into place only after that check.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/build_config.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/json_record.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "manifest/release_signing.h"
#include "manifest/signature.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;
using launcher::manifest::SigningKey;

namespace {

// Reads the command line into an Options record and then either makes a key pair or builds a
// release. For a release, the game folder becomes one sorted list of Entry records, and each
// requested platform's archive is written from that same list. Each archive or launcher copy then
// travels as a BuiltArchive, whose artifact supplies its lines in the manifest text and whose two
// paths drive the final renames. Failures come back as Result or Status values that gain context
// on the way up, and main turns them into a message and an exit code.
constexpr std::string_view USAGE =
    "Usage: dunmarrow-make-release --game DIR --version V --out DIR [--platform linux|windows]...\n"
    "                              [--date TEXT] [--launcher N] [--launcher-file PLATFORM=PATH]...\n"
    "                              [--news FILE] [--sign KEYFILE]\n"
    "       dunmarrow-make-release --new-key KEYFILE\n"
    "  --game DIR       folder whose contents become Dunmarrow/ in the archive; must hold Dunmarrow.exe\n"
    "  --version V      game version, digits separated by single dots\n"
    "  --out DIR        release folder to write (created when missing)\n"
    "  --platform P     archive to build; repeatable (default: linux)\n"
    "  --date TEXT      release date shown to players, 10 bytes (default: today, UTC)\n"
    "  --launcher N     newest launcher version (default: this launcher's)\n"
    "  --launcher-file PLATFORM=PATH\n"
    "                   publish PATH as launcher version N for PLATFORM (linux or windows), under the\n"
    "                   name players' launchers ask for; repeatable\n"
    "  --news FILE      patch notes to publish as news.json\n"
    "  --sign KEYFILE   sign manifest.json with this Ed25519 private key (PEM) into manifest.json.sig\n"
    "  --new-key KEYFILE  write a new release key: the private key to KEYFILE (readable only by you),\n"
    "                   the public key to KEYFILE.pub, and print the launcher's build setting for it";

// The one top folder of both archive formats. collect_entries puts it before each name, so
// unpacking yields a single folder.
constexpr std::string_view TOP = "Dunmarrow";
// Looked for directly in the game folder, where it must be a regular file, and packed as
// executable whatever its mode bits say.
constexpr std::string_view GAME_EXE = "Dunmarrow.exe";

// An empty game, out or version means the option was not given, which is how parse_options finds
// missing ones. Whether a version, date or platform name is acceptable is left to the manifest
// functions called later.
struct Options {
  fs::path game;
  fs::path out;
  std::string version;
  std::string date;
  // Used twice, and both uses must agree: as the manifest's "launcher" number and as the version
  // in each published launcher file's name.
  std::uint32_t launcher = launcher::LAUNCHER_VERSION;
  std::vector<std::string> platforms;
  std::map<std::string, fs::path> launcher_files;  // platform key -> the launcher to publish
  std::optional<fs::path> news;
  std::optional<fs::path> sign;
  std::optional<fs::path> new_key;  // the key-making command instead of a release
};

// One file or folder of the game, named as it appears in the archive.
struct Entry {
  fs::path source;
  std::string name;  // "Dunmarrow/..." with forward slashes; folders end in "/"
  bool folder = false;
  // Selects mode 0755 instead of 0644 for a file; folders get 0755 without it.
  bool executable = false;
  // The size when the folder was listed. The tar header states it before any data is copied, so
  // write_tar_gz compares it with what it then reads.
  std::uint64_t size = 0;
};

// tm_year counts from 1900 and tm_mon from 0, so a year of 126, a month of 0 and a day of 5 give
// "2026-01-05", the ten bytes that --date asks for.
std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Takes options in any order. A repeated one replaces the earlier value, except --platform, which
// adds to a list, and --launcher-file, which replaces only the entry for the same platform.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i onto the value, so the loop never sees it as an option. Whatever follows is taken,
    // even text with dashes: "--out --date" names a folder "--date".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return fail(fmt::format("{} needs a value", arg));
      return std::string(argv[++i]);
    };
    // Stays empty only for an unknown argument. An option added to the chain below must be in this
    // list too, or it would read an empty value and leave its real one to be parsed as an
    // argument.
    Result<std::string> v = std::string();
    if (arg == "--game" || arg == "--out" || arg == "--version" || arg == "--date" || arg == "--platform" ||
        arg == "--launcher" || arg == "--launcher-file" || arg == "--news" || arg == "--sign" ||
        arg == "--new-key") {
      v = value();
      if (!v) return fail(v.error());
    }
    if (arg == "--game") {
      options.game = *v;
    } else if (arg == "--out") {
      options.out = *v;
    } else if (arg == "--version") {
      options.version = *v;
    } else if (arg == "--date") {
      options.date = *v;
    } else if (arg == "--platform") {
      // A platform named twice is built once; a second build would end under the same archive name
      // and the same manifest key.
      if (std::find(options.platforms.begin(), options.platforms.end(), *v) == options.platforms.end())
        options.platforms.push_back(*v);
    } else if (arg == "--launcher") {
      std::uint32_t n = 0;
      // from_chars takes no sign and no leading space and reports overflow. Checking where it
      // stopped refuses trailing text: "12a" parses as 12 but stops at the "a".
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (v->empty() || ec != std::errc() || end != v->data() + v->size())
        return fail(fmt::format("--launcher needs an unsigned number, not \"{}\"", *v));
      options.launcher = n;
    } else if (arg == "--launcher-file") {
      // Splits at the first equals sign, so the path may hold more of them: "linux=/a=b" gives
      // "linux" and "/a=b". An empty half is refused.
      const std::size_t equals = v->find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == v->size())
        return fail(fmt::format("--launcher-file needs PLATFORM=PATH, not \"{}\"", *v));
      options.launcher_files[v->substr(0, equals)] = fs::path(v->substr(equals + 1));
    } else if (arg == "--news") {
      options.news = fs::path(*v);
    } else if (arg == "--sign") {
      options.sign = fs::path(*v);
    } else if (arg == "--new-key") {
      options.new_key = fs::path(*v);
    } else {
      return fail(fmt::format("unknown argument: {}", arg));
    }
  }
  // Three arguments are the program name, the option and its value. Returning here skips the
  // checks for --game, --out and --version, which this command does not use.
  if (options.new_key) {
    if (argc != 3) return fail("--new-key takes no other argument");
    return options;
  }
  // An option given with an empty value is refused just like a missing one.
  if (options.game.empty()) return fail("--game is required");
  if (options.out.empty()) return fail("--out is required");
  if (options.version.empty()) return fail("--version is required");
  if (options.date.empty()) options.date = today_utc();
  if (options.platforms.empty()) options.platforms.emplace_back(launcher::manifest::CURRENT_PLATFORM);
  return options;
}

Error fs_error(const std::string& context, const std::error_code& ec) {
  return Error::from_error_code(ec).wrap(context);
}

// Every file and folder under the game folder, sorted by name so that the same
// folder always gives the same archive. Links and special files are refused:
// the launcher refuses them too.
Result<std::vector<Entry>> collect_entries(const fs::path& game) {
  std::error_code ec;
  // This follows links, so the game folder itself may be reached through one. The next check uses
  // symlink_status, so a link in place of the game program is refused.
  if (!fs::is_directory(game, ec)) return fail(fmt::format("{} is not a folder", game.string()));
  if (!fs::is_regular_file(fs::symlink_status(game / GAME_EXE, ec)))
    return fail(fmt::format("{} has no {} file; the launcher would refuse the release", game.string(), GAME_EXE));

  std::vector<Entry> entries;
  // The top folder gets an entry of its own; the iterator below yields only what lies inside it.
  entries.push_back({game, std::string(TOP) + "/", true, false, 0});
  // With no options set, the iterator does not descend into linked folders.
  fs::recursive_directory_iterator it(game, fs::directory_options::none, ec);
  if (ec) return fail(fs_error(fmt::format("listing {}", game.string()), ec));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fs_error(fmt::format("listing {}", game.string()), ec));
    const fs::path& path = it->path();
    // The status of the entry itself, not of a link's target, so that links reach the refusal at
    // the end of the chain.
    fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(fs_error(fmt::format("reading {}", path.string()), ec));
    // For the game folder /g, the file /g/data/one.map becomes "Dunmarrow/data/one.map".
    std::string name = std::string(TOP) + "/" + path.lexically_relative(game).generic_string();
    if (fs::is_directory(status)) {
      entries.push_back({path, name + "/", true, false, 0});
    } else if (fs::is_regular_file(status)) {
      std::uint64_t size = it->file_size(ec);
      if (ec) return fail(fs_error(fmt::format("reading {}", path.string()), ec));
      // One execute bit, whether for owner, group or others, is enough to pack the file as
      // executable for everybody.
      bool exec_bits = (status.permissions() &
                        (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
      bool is_game = name == std::string(TOP) + "/" + std::string(GAME_EXE);
      entries.push_back({path, name, false, exec_bits || is_game, size});
    } else {
      return fail(
          fmt::format("{} is neither a file nor a folder; links and devices cannot be released", path.string()));
    }
  }
  // Folder names end in "/", so "Dunmarrow/data/" is a prefix of "Dunmarrow/data/one.map" and
  // sorts before it. Each folder therefore comes ahead of its contents in the archive.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Writes to a descriptor the caller keeps: libarchive does not close one passed to
// archive_write_open_fd. Each return after the writer is made must free it, either through failure
// or directly.
Status write_tar_gz(const std::vector<Entry>& entries, int fd) {
  archive* a = archive_write_new();
  if (a == nullptr) return fail("out of memory");
  // For errors libarchive reports. The message belongs to the writer, so it is copied into the
  // Error before the writer is freed. Failures of open and read below build their Error from errno
  // instead.
  auto failure = [&](std::string context) {
    Error e = Error(archive_error_string(a) ? archive_error_string(a) : "unknown archive error").wrap(context);
    archive_write_free(a);
    return fail(std::move(e));
  };
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a) != ARCHIVE_OK)
    return failure("setting up the tar.gz writer");
  if (archive_write_open_fd(a, fd) != ARCHIVE_OK) return failure("opening the tar.gz archive");

  std::vector<char> buffer(1 << 16);
  for (const Entry& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.name.c_str());
    archive_entry_set_filetype(e, entry.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, entry.folder || entry.executable ? 0755 : 0644);
    // Must be set before the header is written, because a tar header precedes the data and states
    // its length.
    archive_entry_set_size(e, entry.folder ? 0 : static_cast<la_int64_t>(entry.size));
    archive_entry_set_mtime(e, std::time(nullptr), 0);
    int rc = archive_write_header(a, e);
    archive_entry_free(e);
    // Anything but ARCHIVE_OK ends the build, a mere warning included.
    if (rc != ARCHIVE_OK) return failure(fmt::format("adding {}", entry.name));
    if (entry.folder) continue;

    launcher::UniqueFd in(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      Error error = Error::from_errno(errno).wrap(fmt::format("opening {}", entry.source.string()));
      archive_write_free(a);
      return fail(std::move(error));
    }
    std::uint64_t copied = 0;
    for (;;) {
      ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      // A signal can interrupt a read before it delivers anything; the read is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error error = Error::from_errno(errno).wrap(fmt::format("reading {}", entry.source.string()));
        archive_write_free(a);
        return fail(std::move(error));
      }
      if (n == 0) break;
      // A count smaller than n is a failure as well, since part of the chunk would be lacking from
      // the entry.
      if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n)
        return failure(fmt::format("adding {}", entry.name));
      copied += static_cast<std::uint64_t>(n);
    }
    // A file that changed size while we read it would give an entry whose
    // declared size does not match its data.
    if (copied != entry.size) {
      archive_write_free(a);
      return fail(fmt::format("{} changed while it was being archived", entry.source.string()));
    }
  }
  // Closing writes the end of the tar and of the gzip stream, so it can still fail, for instance
  // on a full disk. Freeing the writer without this check would lose that error.
  if (archive_write_close(a) != ARCHIVE_OK) return failure("finishing the tar.gz archive");
  archive_write_free(a);
  return {};
}

// Registers all entries first; libzip reads the source files and writes the archive in zip_close.
// A game file must therefore still be readable at that point.
Status write_zip(const std::vector<Entry>& entries, const fs::path& path) {
  int code = 0;
  // The temporary file exists already, and ZIP_TRUNCATE makes libzip disregard its contents
  // instead of reading it as an archive.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e = Error(zip_error_strerror(&error)).wrap(fmt::format("creating {}", path.string()));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  // zip_discard frees the handle without writing the archive. The message is taken first because
  // it belongs to the handle.
  auto failure = [&](std::string context) {
    Error e = Error(zip_strerror(z)).wrap(std::move(context));
    zip_discard(z);
    return fail(std::move(e));
  };
  for (const Entry& entry : entries) {
    zip_int64_t index = -1;
    std::uint32_t mode = 0;
    if (entry.folder) {
      index = zip_dir_add(z, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      mode = S_IFDIR | 0755;
    } else {
      // Start 0 and length -1 mean the whole file.
      zip_source_t* source = zip_source_file(z, entry.source.c_str(), 0, -1);
      if (source == nullptr) return failure(fmt::format("reading {}", entry.source.string()));
      index = zip_file_add(z, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A successful zip_file_add takes over the source, and freeing it then would be a double
      // free. Only after a failure is it still ours.
      if (index < 0) zip_source_free(source);
      mode = S_IFREG | (entry.executable ? 0755 : 0644);
    }
    if (index < 0) return failure(fmt::format("adding {}", entry.name));
    auto i = static_cast<zip_uint64_t>(index);
    // Level 0 asks for libzip's default deflate level, not for storing without compression.
    if (!entry.folder && zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 0) != 0)
      return failure(fmt::format("compressing {}", entry.name));
    // Unix modes sit in the upper 16 bits of the attributes. An executable file has mode 0100755,
    // which is 0x81ED, and is stored as 0x81ED0000; a folder is stored as 0x41ED0000.
    if (zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16) != 0)
      return failure(fmt::format("marking {}", entry.name));
  }
  // On success zip_close also frees the handle. On failure the handle stays open, so failure can
  // still read its message and discard it.
  if (zip_close(z) != 0) return failure(fmt::format("writing {}", path.string()));
  return {};
}

// Counts the size from the very bytes it hashes, so digest and size describe the same content. An
// empty file gives size 0 and the digest of no data.
Result<std::string> file_sha256(const fs::path& path, std::uint64_t& size) {
  launcher::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno).wrap(fmt::format("opening {}", path.string())));
  launcher::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  size = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno).wrap(fmt::format("reading {}", path.string())));
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  return hash.finish_hex();
}

// A built archive or a copied launcher file waiting under its temporary name
// for the manifest check.
struct BuiltArchive {
  // Also the key of this file's entry in the manifest.
  std::string platform;
  // In the same folder as target, so the move is a rename within one file system and the file
  // appears there whole.
  fs::path temp;
  fs::path target;
  // The file name, digest and size the manifest announces; its name is the last part of target.
  launcher::manifest::Artifact artifact;
};

// Leaves the finished archive under its temporary name; make_release moves or deletes it. A failed
// write removes its own file here, because the caller's list does not hold it yet.
Result<BuiltArchive> build_archive(const std::vector<Entry>& entries, const fs::path& out,
                                   const std::string& platform) {
  Result<std::string> name = launcher::manifest::archive_file_name(platform);
  if (!name) return fail(name.error());
  Result<launcher::TempFile> temp = launcher::create_temp_file(out);
  if (!temp) return fail(temp.error().wrap(fmt::format("creating a temporary file in {}", out.string())));
  BuiltArchive built{platform, temp->path, out / *name, {}};
  // The zip writer works by path and the tar writer by the open descriptor. Any platform but
  // "windows" gets a tar.gz, once archive_file_name has accepted its name.
  Status written = platform == "windows" ? write_zip(entries, temp->path) : write_tar_gz(entries, temp->fd.get());
  temp->fd.reset();
  if (!written) {
    std::error_code ignored;
    fs::remove(temp->path, ignored);
    return fail(written.error());
  }
  std::uint64_t size = 0;
  // Read back by path, because libzip puts a new file in place of the old one on closing and the
  // earlier descriptor would not show it.
  Result<std::string> digest = file_sha256(temp->path, size);
  if (!digest) return fail(digest.error());
  built.artifact = {*name, *digest, size};
  return built;
}

// A copy of the launcher file for `platform` in the release folder, under the
// name that launcher version `launcher_version` is fetched by.
Result<BuiltArchive> copy_launcher(const fs::path& source, const fs::path& out, const std::string& platform,
                                   std::uint32_t launcher_version) {
  Result<std::string> name = launcher::manifest::launcher_file_name(platform, launcher_version);
  if (!name) return fail(name.error());
  // The whole launcher is held in memory, so the copy, the digest and the size all come from one
  // reading even if the source changes meanwhile.
  Result<std::string> bytes = launcher::read_whole_file(source);
  if (!bytes) return fail(bytes.error().wrap(fmt::format("reading {}", source.string())));
  Result<launcher::TempFile> temp = launcher::create_temp_file(out);
  if (!temp) return fail(temp.error().wrap(fmt::format("creating a temporary file in {}", out.string())));
  BuiltArchive built{platform, temp->path, out / *name, {}};
  Status written = launcher::write_all(temp->fd.get(), *bytes);
  // Set on the open file, so the umask has no say in the final mode.
  if (written && ::fchmod(temp->fd.get(), 0755) != 0) written = fail(Error::from_errno(errno));
  temp->fd.reset();
  if (!written) {
    std::error_code ignored;
    fs::remove(temp->path, ignored);
    return fail(written.error().wrap(fmt::format("copying {}", source.string())));
  }
  const std::string digest = launcher::sha256_hex(std::string_view(*bytes));
  built.artifact = {*name, digest, bytes->size()};
  return built;
}

// Keeps the order of the list: archives as --platform named them, launcher files sorted by
// platform, since they come from a map. Two files with one platform would share a key and the
// later would win.
nlohmann::ordered_json artifacts_json(const std::vector<BuiltArchive>& files) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const BuiltArchive& a : files) {
    entries[a.platform] = {{"file", a.artifact.file}, {"sha256", a.artifact.sha256}, {"size", a.artifact.size}};
  }
  return entries;
}

// Returns the exact bytes that are checked, signed and written. They must not be produced a second
// time between those steps, as a signature covers bytes and not JSON values.
std::string manifest_text(const Options& options, const std::vector<BuiltArchive>& archives,
                          const std::vector<BuiltArchive>& launchers) {
  nlohmann::ordered_json doc;
  doc["schema"] = 1;
  doc["version"] = options.version;
  doc["date"] = options.date;
  doc["launcher"] = options.launcher;
  doc["platforms"] = artifacts_json(archives);
  // Without launcher files the key is left out altogether instead of holding an empty object.
  if (!launchers.empty()) doc["launchers"] = artifacts_json(launchers);
  // Replacement keeps a date with invalid UTF-8 from aborting the dump; the
  // manifest check below then judges the bytes actually written.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<SigningKey> read_signing_key(const fs::path& file) {
  Result<std::string> pem = launcher::read_whole_file(file);
  if (!pem) return fail(pem.error().wrap(fmt::format("reading the release key {}", file.string())));
  Result<SigningKey> key = SigningKey::from_pem(*pem);
  if (!key) return fail(key.error().wrap(fmt::format("reading the release key {}", file.string())));
  return key;
}

// manifest.json.sig for `manifest`, checked with the launcher's own
// verification before it is published.
Result<std::string> signature_text(const SigningKey& key, std::string_view manifest) {
  Result<std::string> signature = key.sign(manifest);
  if (!signature) return fail(signature.error());
  const launcher::manifest::PublicKey public_key = key.public_key();
  // Passes the one public key as a list of length 1, so the signature must match the key that made
  // it.
  Status verified = launcher::manifest::verify_manifest_signature(manifest, *signature, {&public_key, 1});
  if (!verified) return fail(verified.error().wrap("the launcher would refuse this signature"));
  return signature;
}

// Everything that can refuse the release, from the key to the signature, comes before the first
// rename. After that point only file system errors can stop it.
Status make_release(const Options& options) {
  // A key that cannot be read stops the release before anything is built.
  std::optional<SigningKey> key;
  if (options.sign) {
    Result<SigningKey> read = read_signing_key(*options.sign);
    if (!read) return fail(read.error());
    key = std::move(*read);
  }

  // Listed once and shared by all platforms, so their archives hold the same names in the same
  // order.
  Result<std::vector<Entry>> entries = collect_entries(options.game);
  if (!entries) return fail(entries.error());
  std::error_code ec;
  // Comes after the listing, so a refused game folder does not leave a new release folder behind.
  fs::create_directories(options.out, ec);
  if (ec) return fail(fs_error(fmt::format("creating {}", options.out.string()), ec));

  std::optional<std::string> news;
  if (options.news) {
    Result<std::string> text = launcher::read_whole_file(*options.news);
    if (!text) return fail(text.error().wrap(fmt::format("reading {}", options.news->string())));
    // Only tests that the text is JSON; the file's own bytes are published, not a rewritten form.
    Result<launcher::json::Value> parsed = launcher::json::parse(*text);
    if (!parsed) return fail(parsed.error().wrap(fmt::format("{} is not JSON", options.news->string())));
    news = std::move(*text);
  }

  std::vector<BuiltArchive> archives;
  std::vector<BuiltArchive> launchers;
  // Called on failures once the temporary files exist. Removing a name that is no longer there is
  // not an error, so it also works when some files have already been moved.
  auto discard = [&] {
    for (const BuiltArchive& a : archives) fs::remove(a.temp, ec);
    for (const BuiltArchive& a : launchers) fs::remove(a.temp, ec);
  };
  for (const std::string& platform : options.platforms) {
    Result<BuiltArchive> built = build_archive(*entries, options.out, platform);
    if (!built) {
      discard();
      return fail(built.error().wrap(fmt::format("building the {} archive", platform)));
    }
    archives.push_back(std::move(*built));
  }

  for (const auto& [platform, source] : options.launcher_files) {
    // All launcher files get the same version number, the one the manifest announces.
    Result<BuiltArchive> copied = copy_launcher(source, options.out, platform, options.launcher);
    if (!copied) {
      discard();
      return fail(copied.error().wrap(fmt::format("adding the {} launcher", platform)));
    }
    launchers.push_back(std::move(*copied));
  }

  std::string manifest = manifest_text(options, archives, launchers);
  // Reads back the finished text, so version, date and artifacts are judged as a launcher will
  // meet them.
  Result<launcher::manifest::Manifest> checked = launcher::manifest::read_manifest(manifest);
  if (!checked) {
    discard();
    return fail(checked.error().wrap("the launcher would refuse this manifest"));
  }
  // Launchers leave out a launcher entry they find wrong (too large, say)
  // instead of refusing the manifest; a release must not publish one.
  for (const BuiltArchive& l : launchers) {
    // Compares the whole artifact, so an entry the reader kept but altered is refused as well as
    // one it dropped.
    auto kept = checked->launchers.find(l.platform);
    if (kept == checked->launchers.end() || kept->second != l.artifact) {
      discard();
      return fail(fmt::format("the launcher would ignore the {} launcher file {} ({} bytes)", l.platform,
                              l.artifact.file, l.artifact.size));
    }
  }
  std::optional<std::string> signature;
  if (key) {
    Result<std::string> text = signature_text(*key, manifest);
    if (!text) {
      discard();
      return fail(text.error());
    }
    signature = std::move(*text);
  }

  // Copies, so archives and launchers still hold their temporary names for discard.
  std::vector<BuiltArchive> published = archives;
  published.insert(published.end(), launchers.begin(), launchers.end());
  for (const BuiltArchive& a : published) {
    // rename replaces a file of the same name from an earlier release in one step.
    if (::rename(a.temp.c_str(), a.target.c_str()) != 0) {
      // Built before discard runs, since the removals there may change errno.
      Error error = Error::from_errno(errno).wrap(fmt::format("moving the archive to {}", a.target.string()));
      discard();
      return fail(std::move(error));
    }
    std::printf("wrote %s (%llu bytes, sha256 %s)\n", a.target.c_str(),
                static_cast<unsigned long long>(a.artifact.size), a.artifact.sha256.c_str());
  }
  if (news) {
    Status written = launcher::write_file_atomically(options.out / "news.json", *news);
    if (!written) return fail(written.error());
    std::printf("wrote %s\n", (options.out / "news.json").c_str());
  }
  // The signature goes in before the manifest it signs. Without --sign, a
  // signature left from an earlier release would no longer match and goes.
  const fs::path signature_path = options.out / "manifest.json.sig";
  if (signature) {
    Status signed_written = launcher::write_file_atomically(signature_path, *signature);
    if (!signed_written) return fail(signed_written.error());
    std::printf("wrote %s (release key %s)\n", signature_path.c_str(), launcher::hex_encode(key->public_key()).c_str());
  } else if (fs::remove(signature_path, ec)) {
    std::printf("removed %s, left from an earlier signed release\n", signature_path.c_str());
  } else if (ec) {
    return fail(fs_error(fmt::format("removing {}", signature_path.string()), ec));
  }
  // The manifest goes last: a server that already publishes this folder never
  // announces an archive that is not in place yet.
  Status written = launcher::write_file_atomically(options.out / "manifest.json", manifest);
  if (!written) return fail(written.error());
  std::printf("wrote %s (version %s)\n", (options.out / "manifest.json").c_str(), options.version.c_str());
  return {};
}

// Writes `contents` to a new file readable by its owner alone; an existing
// file is left as it is and the call fails.
Status write_new_private_file(const fs::path& path, std::string_view contents) {
  // O_EXCL makes the check for an existing file and the creation one step, and refuses a link too.
  // Mode 0600 applies from creation, so the key is at no moment open to other users.
  launcher::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::from_errno(errno).wrap(fmt::format("creating {}", path.string())));
  Status written = launcher::write_all(fd.get(), contents);
  // Forces the key to disk before success is reported, as it cannot be made again.
  if (written) written = launcher::sync_file(fd.get());
  if (!written) {
    std::error_code ignored;
    // A partial file left here would make the next attempt fail as "exists already".
    fs::remove(path, ignored);
    return fail(written.error().wrap(fmt::format("writing {}", path.string())));
  }
  return {};
}

Status make_key(const fs::path& private_file) {
  // Appends to the full name instead of replacing its extension: "key.pem" gives "key.pem.pub".
  const fs::path public_file = fs::path(private_file.string() + ".pub");
  // Neither file is ever replaced: losing a release key in use would strand
  // every launcher built with it.
  for (const fs::path& p : {private_file, public_file}) {
    std::error_code ec;
    // symlink_status counts a link as existing even when its target is missing.
    if (fs::exists(fs::symlink_status(p, ec))) return fail(fmt::format("{} exists already", p.string()));
  }
  Result<SigningKey> key = SigningKey::generate();
  if (!key) return fail(key.error());
  Result<std::string> pem = key->private_pem();
  if (!pem) return fail(pem.error());
  const std::string public_hex = launcher::hex_encode(key->public_key());
  // Refuses by itself if the file has appeared since the check above.
  Status written = write_new_private_file(private_file, *pem);
  if (!written) return fail(written.error());
  written = launcher::write_file_atomically(public_file, public_hex + "\n");
  if (!written) return fail(written.error().wrap(fmt::format("writing {}", public_file.string())));
  std::printf("wrote %s (the private key: keep it off the download server)\n", private_file.c_str());
  std::printf("wrote %s\n", public_file.c_str());
  // Printed as NAME=value on a line of its own, with the same hex text as the .pub file.
  std::printf("DUNMARROW_RELEASE_KEY=%s\n", public_hex.c_str());
  return {};
}

}  // namespace

// Exits with 0 on success, 1 when the chosen command fails and 2 when the arguments are wrong;
// only the last prints the usage text.
int main(int argc, char** argv) {
  Result<Options> options = parse_options(argc, argv);
  if (!options) {
    // USAGE can go to %s because it views a whole string literal, which ends in a null byte. A
    // view of part of a string would not do here.
    std::fprintf(stderr, "dunmarrow-make-release: %s\n%s\n", options.error().chain_text().c_str(), USAGE.data());
    return 2;
  }
  try {
    Status made = options->new_key ? make_key(*options->new_key) : make_release(*options);
    if (!made) {
      std::fprintf(stderr, "dunmarrow-make-release: %s\n", made.error().chain_text().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    // Expected failures arrive as a Status. This catches what the libraries throw, such as
    // std::bad_alloc, so that it too ends in a message and exit code 1.
    std::fprintf(stderr, "dunmarrow-make-release: %s\n", e.what());
    return 1;
  }
  return 0;
}
