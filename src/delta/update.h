// Updating an installed release by chunks: the new release's files are
// assembled from the installed release's files and the chunks it lacks,
// fetched from the chunk store beside the manifest (store.h) one Range
// request per run of neighbouring chunks.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "core/progress.h"
#include "install/release.h"
#include "manifest/manifest.h"
#include "manifest/servers.h"

namespace launcher::delta {

// The chunk store's folder beside the manifest on the server, and the folder
// beside a version's files.json where its index (root and pages, in the
// store's layout) is kept so the next update can plan against it.
inline constexpr std::string_view STORE_FOLDER = "chunks";

// The functions below, for install::TransferOptions::chunks.
const install::ChunkUpdates* chunk_updates();

// Stages the release `version` whose chunk index has the root `index` into a
// new staging folder, as install::stage_release does from the archive, from
// the files of the installed version `installed` and fetched chunks. Once the
// index is read, and before any chunk is fetched, the drive must have room
// for the chunks still to fetch and the files that are not linked
// (Error::no_room otherwise). Every
// chunk is checked against its digest before use and every file after
// assembly. A file identical to an installed one is linked to it (copied
// where links fail). The chunks fetched are kept in root/downloads as they
// arrive, so a run cut short at any moment resumes with what is still
// missing. Any failure is an error and leaves no staging folder; the caller
// then takes the archive path.
Result<install::StagedRelease> stage_by_chunks(const std::filesystem::path& root, const manifest::Servers& servers,
                                               const manifest::DocumentDigest& index, std::string_view version,
                                               std::string_view installed, ProgressReporter& reporter,
                                               const install::TransferOptions& options);

// Stages the installed version `version` again, as stage_by_chunks does,
// for a repair: every installed file is checked, and the missing or changed
// ones are rebuilt from the chunks the sound files hold and the ones fetched
// (only theirs). The sound files are linked into the new copy.
Result<install::StagedRelease> repair_by_chunks(const std::filesystem::path& root, const manifest::Servers& servers,
                                                const manifest::DocumentDigest& index, std::string_view version,
                                                ProgressReporter& reporter, const install::TransferOptions& options);

// Fetches the index whose root is `index` and keeps it in `contents` (a staged
// release unpacked from the archive), so the next update can go by chunks.
Status keep_index(const std::filesystem::path& contents, const manifest::Servers& servers,
                  const manifest::DocumentDigest& index, const install::TransferOptions& options);

// Deletes the chunks an update by chunks cut short kept in root/downloads,
// once a version is placed and they can serve no resume.
void drop_fetched_chunks(const std::filesystem::path& root);

}  // namespace launcher::delta
