/*
 * Answers for a build without chunk updates: staging and repair fail at once, touching neither
 * disk nor network, while keeping an index and dropping chunks do nothing.
 */
#include "delta/update.h"

namespace launcher::delta {

bool updates_by_chunks() { return false; }

Result<install::StagedRelease> stage_by_chunks(const std::filesystem::path&, const manifest::Servers&,
                                               const manifest::DocumentDigest&, std::string_view, ProgressReporter&,
                                               const install::TransferOptions&) {
  // Nothing has been created by this point, so the error leaves no staging folder to clean up.
  return fail("this build does not update by chunks");
}

Result<install::StagedRelease> repair_by_chunks(const std::filesystem::path&, const manifest::Servers&,
                                                const manifest::DocumentDigest&, std::string_view, ProgressReporter&,
                                                const install::TransferOptions&) {
  return fail("this build does not repair by chunks");
}

Status keep_index(const std::filesystem::path&, const manifest::Servers&, const manifest::DocumentDigest&,
                  const install::TransferOptions&) {
  // Success although no index is written; an error here would report a failure to callers staging
  // from the archive.
  return {};
}

void drop_fetched_chunks(const std::filesystem::path&) {}

}  // namespace launcher::delta
