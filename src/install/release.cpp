#include "install/release.h"

#include <utility>

#include "core/atomic_file.h"
#include "core/log.h"
#include "install/archive.h"
#include "install/files.h"
#include "install/room.h"
#include "system/system.h"

namespace launcher::install {
namespace {

constexpr std::string_view LOG_TARGET = "launcher::install";

// Whether the release is placed as an update (over another version in use)
// or again over its own copy, for a repair.
enum class Placing { update, repair };

// The release staged by chunks when the manifest names an index and this
// build can: from the version in use for an update, from the version itself
// for a repair. None when that path does not apply or failed (the reason
// logged), so the caller takes the archive. Cancelling is an error: it must
// not start the archive's download.
Result<std::optional<StagedRelease>> stage_from_installed(const std::filesystem::path& root,
                                                          const manifest::Servers& servers,
                                                          const manifest::Manifest& manifest,
                                                          ProgressReporter& reporter, const TransferOptions& options,
                                                          Placing placing) {
  const auto index = manifest.indexes.find(std::string(manifest::CURRENT_PLATFORM));
  if (index == manifest.indexes.end() || options.chunks == nullptr) return std::optional<StagedRelease>();
  std::optional<std::string> from;
  if (placing == Placing::repair) {
    if (is_existing_file(version_folder(root, manifest.version) / FILE_LIST_NAME)) from = manifest.version;
  } else {
    auto pointer = read_pointer(root);
    from = version_in_use(root, pointer ? std::optional<Pointer>(*pointer) : std::nullopt);
    if (from == manifest.version) from.reset();
  }
  if (!from) return std::optional<StagedRelease>();
  auto staged = placing == Placing::repair
                    ? options.chunks->repair(root, servers, index->second, *from, reporter, options)
                    : options.chunks->stage(root, servers, index->second, manifest.version, *from, reporter, options);
  if (staged) return std::optional<StagedRelease>(std::move(*staged));
  // The archive needs more room than the chunks, so a drive too full for
  // them is too full for it.
  if (staged.error().find_kind(ErrorKind::cancelled) != nullptr || staged.error().find_kind(ErrorKind::no_room) != nullptr)
    return fail(staged.error());
  log::warn(LOG_TARGET, "{} by chunks from {} failed, downloading the whole archive: {}",
            placing == Placing::repair ? "repair" : "update", *from, staged.error().chain_text());
  return std::optional<StagedRelease>();
}

Status place_release(const std::filesystem::path& root, const manifest::Servers& servers,
                     const manifest::Manifest& manifest, ProgressReporter& reporter, const TransferOptions& options,
                     Placing placing) {
  const auto artifact = manifest.platforms.find(std::string(manifest::CURRENT_PLATFORM));
  if (artifact == manifest.platforms.end()) return fail("no download for this platform");
  // Before the download: a release the game could not start from is not worth fetching.
  if (Status fits = system::check_game_folder(root, manifest.version); !fits) return fits;

  auto by_chunks = stage_from_installed(root, servers, manifest, reporter, options, placing);
  if (!by_chunks) return fail(by_chunks.error());
  if (*by_chunks) {
    // The fetched chunks stay until the version is in place: a run killed
    // before that resumes with them.
    if (auto s = place_version(root, (*by_chunks)->contents(), manifest.version); !s) return s;
    options.chunks->drop_fetched(root);
    return {};
  }

  if (Status room = check_room(root, manifest.version, archive_install_need(root, manifest, artifact->second)); !room)
    return room;
  auto staged = stage_release(root, servers, artifact->second, reporter, options);
  if (!staged) return fail(staged.error());
  if (const auto index = manifest.indexes.find(artifact->first);
      index != manifest.indexes.end() && options.chunks != nullptr) {
    // Without its index kept, the next update could not go by chunks; the archive still installs.
    if (auto s = options.chunks->keep_index(staged->contents(), servers, index->second, options); !s) {
      log::warn(LOG_TARGET, "the release's chunk index could not be kept: {}", s.error().chain_text());
    }
  }
  // On failure the staging folder goes with `staged`; the archive stays for the next attempt.
  if (auto s = place_version(root, staged->contents(), manifest.version); !s) return s;
  const std::filesystem::path archive = staged->archive();
  { StagedRelease done = std::move(*staged); }
  (void)remove_file(archive);
  if (options.chunks != nullptr) options.chunks->drop_fetched(root);
  return {};
}

}  // namespace

StagedRelease::StagedRelease(std::filesystem::path staging, std::filesystem::path archive)
    : staging_(std::move(staging)), archive_(std::move(archive)) {}

// The exchange guarantees an empty source path, which a plain move of a path does not promise. The
// destructor tests for empty, so the source cannot delete the folder its successor now owns.
StagedRelease::StagedRelease(StagedRelease&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), archive_(std::move(other.archive_)) {}

StagedRelease::~StagedRelease() {
  if (!staging_.empty()) (void)remove_tree(staging_);
}

Result<StagedRelease> stage_release(const std::filesystem::path& root, const manifest::Servers& servers,
                                    const manifest::Artifact& artifact, ProgressReporter& reporter,
                                    const TransferOptions& options) {
  const std::filesystem::path versions = root / "versions";
  if (auto s = make_folders(versions); !s) return fail(s.error());

  const std::filesystem::path archive = download::partial_path(root / "downloads", artifact);
  if (auto s = download::download_from_servers(servers, archive, artifact, reporter, options.retry, options.timeouts);
      !s) {
    return fail(s.error());
  }
  reporter.set_phase(TaskPhase::installing);

  auto staging = create_unique_folder(versions, STAGING_PREFIX);
  if (!staging) return fail(staging.error());
  StagedRelease staged(*staging, archive);

  if (auto s = create_folder(staged.contents()); !s) return fail(s.error());
  auto files = extract_archive(archive, staged.contents(), manifest::CURRENT_PLATFORM, reporter);
  if (!files) return fail(files.error());
  if (!is_existing_file(staged.contents() / "Dunmarrow" / "Dunmarrow.exe")) {
    return fail("archive has no game executable");
  }
  const FileList list{1, std::move(*files)};
  if (auto s = write_file_durably(staged.contents() / FILE_LIST_NAME, file_list_text(list)); !s) {
    return fail(s.error());
  }
  if (auto s = sync_folder(staged.contents()); !s) return fail(s.error());
  return staged;
}

Result<Pointer> install_release(const std::filesystem::path& root, const manifest::Servers& servers,
                                const manifest::Manifest& manifest, const std::optional<std::string>& previous,
                                ProgressReporter& reporter, const TransferOptions& options) {
  if (!manifest.platforms.contains(std::string(manifest::CURRENT_PLATFORM))) {
    return fail("no download for this platform");
  }
  if (!is_usable_version(root, manifest.version)) {
    if (auto s = place_release(root, servers, manifest, reporter, options, Placing::update); !s) return fail(s.error());
  }
  return write_pointer(root, manifest.version, previous);
}

Status reinstall_release(const std::filesystem::path& root, const manifest::Servers& servers,
                         const manifest::Manifest& manifest, ProgressReporter& reporter,
                         const TransferOptions& options) {
  return place_release(root, servers, manifest, reporter, options, Placing::repair);
}

}  // namespace launcher::install
