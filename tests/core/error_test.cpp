/*
 * These tests pin how errors are built, wrapped and classified. Wrapping puts a new outer message
 * around an error, while the kind, I/O category and text of the cause stay reachable through the
 * chain. Callers branch on those values, so the tests compare them as well as the wording.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace launcher {
namespace {

TEST(Error, ChainTextJoinsCausesOutermostFirst) {
  Error inner = Error::from_errno(EACCES);
  // Each wrap() adds an outer layer, so the last call supplies message() and comes first in
  // chain_text().
  Error outer = inner.wrap("copying the launcher").wrap("installing the launcher");
  EXPECT_EQ(outer.message(), "installing the launcher");
  EXPECT_EQ(outer.chain_text(), "installing the launcher: copying the launcher: " + inner.message());
  // Stops the test on null, since the next line dereferences the result.
  ASSERT_NE(outer.find_kind(ErrorKind::io), nullptr);
  EXPECT_EQ(outer.find_kind(ErrorKind::io)->io_category(), IoCategory::permission_denied);
  EXPECT_EQ(outer.find_kind(ErrorKind::http), nullptr);
}

TEST(Error, KindsKeepWhatCallersRecognise) {
  EXPECT_EQ(Error::cancelled().message(), "cancelled");
  EXPECT_EQ(Error::cancelled().kind(), ErrorKind::cancelled);

  Error mismatch = Error::checksum_mismatch();
  EXPECT_EQ(mismatch.message(), "SHA-256 checksum mismatch");
  EXPECT_EQ(mismatch.kind(), ErrorKind::corrupt);
  EXPECT_TRUE(mismatch.is_checksum_mismatch());
  // Other corruption must not pass for a checksum mismatch.
  EXPECT_FALSE(Error::corrupt("download exceeds advertised size").is_checksum_mismatch());

  Error net = Error::network(Error::http("timed out"));
  EXPECT_EQ(net.chain_text(), "network error: timed out");
  EXPECT_EQ(net.kind(), ErrorKind::network);

  Error status = Error::http_status(503, "HTTP status server error (503 Service Unavailable)");
  EXPECT_EQ(status.status(), 503);
  EXPECT_FALSE(Error::http("connect failed").status().has_value());
}

TEST(Error, ErrnoCategories) {
  struct Case {
    int err;
    IoCategory category;
  };
  // EACCES and EPERM share one category; EIO stands for codes without a category of their own.
  std::vector<Case> cases{{ENOSPC, IoCategory::storage_full},
                          {EACCES, IoCategory::permission_denied},
                          {EPERM, IoCategory::permission_denied},
                          {ENOENT, IoCategory::not_found},
                          {EIO, IoCategory::other}};
#ifdef EDQUOT  // not in the Windows C runtime
  cases.push_back({EDQUOT, IoCategory::storage_full});
#endif
  for (const Case& c : cases) {
    Error e = Error::from_errno(c.err);
    EXPECT_EQ(e.kind(), ErrorKind::io) << c.err;
    EXPECT_EQ(e.io_category(), c.category) << c.err;
  }
}

}  // namespace
}  // namespace launcher
