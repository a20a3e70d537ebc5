// The player's sentence for an error: by kind along the chain, then the two
// message tests, then the message itself tidied up.
#include "engine/error_wording.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/build_config.h"

namespace launcher::engine {
namespace {

// Feeds hand-built Error values to the two explaining functions and compares the whole sentence
// each returns. The first test is a table covering explain_error, with errors placed on top of a
// chain, under added context, or as a cause, so it fixes both the wording and which link of the
// chain decides it. The second test covers explain_launcher_error relative to explain_error: they
// differ for a dropped download and agree on three other errors.
TEST(ExplainError, TableOfKindsAndMessages) {
  const std::string host(SITE_HOST);
  const std::string dropped = "The connection kept dropping. Press Retry to continue where the download stopped.";
  // Expected for both EACCES, here a cause under a plain message, and EROFS, here under wrapped
  // context.
  const std::string permission =
      "The launcher isn't allowed to write to the install folder. Choose another folder in Settings, or close "
      "programs using it.";
  const std::string disk = "There isn't enough free disk space. Free some space and try again.";
  // Only the checksum row expects this; the other corrupt download has a message of its own, which
  // is shown instead.
  const std::string damaged = "The download was damaged on the way, so it was thrown away. Please try again.";
  // Both 404 rows are plain errors without a status kind, so the text "HTTP 404" is all that marks
  // them, in the outer message or in a cause.
  const std::string missing = "The download is missing on the server. Please try again in a few minutes.";
  // Also expected when EIO sits above the HTTP error: EIO has no sentence of its own, so the cause
  // decides.
  const std::string unreachable = "Can't reach " + host + ". Check your internet connection.";
  // Used for 502 and 503. The 407 row expects the proxy's own message instead, without its
  // "downloading" context.
  auto status = [&](int n) {
    return host + " answered with an error (HTTP " + std::to_string(n) + "). Please try again in a few minutes.";
  };
  struct Case {
    std::string name;
    Error error;
    std::string sentence;
  };
  // The later rows pin the tidying: "no manifest" becomes "No manifest.", a message ending in a
  // full stop gains no second one, the multi-byte "ż" stays lower case, and an empty message gives
  // just ".".
  const std::vector<Case> cases = {
      {"interrupted download, even with an HTTP cause",
       Error("download interrupted; it will resume next time")
           .with_cause(Error::network(Error::http_status(503, "server error HTTP 503"))),
       dropped},
      {"lock file refused", Error("can't open /games/launcher.lock").with_cause(Error::from_errno(EACCES)), permission},
      {"read-only file system", Error::from_errno(EROFS).wrap("creating versions"), permission},
      {"disk full", Error::from_errno(ENOSPC).wrap("writing Dunmarrow/data.bin"), disk},
      {"error status", Error::http_status(503, "The requested URL returned error: 503").wrap("fetching manifest"),
       status(503)},
      {"5xx retried then given up", Error::network(Error::http_status(502, "server error HTTP 502")), status(502)},
      {"a proxy asking for a password",
       Error::http_status(407, "The proxy http://127.0.0.1:3128 asks for a user name and password (HTTP 407).")
           .wrap("downloading Dunmarrow-Linux.tar.gz"),
       "The proxy http://127.0.0.1:3128 asks for a user name and password (HTTP 407)."},
      {"time-out", Error::http("Timeout was reached"), unreachable},
      {"an unremarkable io error lets the walk go on",
       Error::from_errno(EIO).wrap("reading").with_cause(Error::http("Could not resolve host")), unreachable},
      {"cancelled below context", Error::cancelled().wrap("downloading Dunmarrow-Linux.tar.gz"), "Cancelled."},
      {"checksum", Error::checksum_mismatch(), damaged},
      {"other corrupt download", Error::corrupt("download exceeds advertised size"),
       "Download exceeds advertised size."},
      {"404 of a download carries no client error", Error("the download is missing on the server (HTTP 404)"), missing},
      {"404 deeper in the chain", Error("fetching").with_cause(Error("server said HTTP 404")), missing},
      {"plain message", Error("no manifest"), "No manifest."},
      {"already capitalised", Error("LOCALAPPDATA is not set"), "LOCALAPPDATA is not set."},
      {"capitalised name", Error("DunMarrow isn't installed"), "DunMarrow isn't installed."},
      {"full stop kept", Error("the game is running."), "The game is running."},
      {"only the outer message is shown", Error("no usable installed version").with_cause(Error("details")),
       "No usable installed version."},
      {"multi-byte first character", Error("żółw is missing"), "żółw is missing."},
      {"empty", Error(""), "."},
      {"no room, under the context of the install",
       Error::no_room("Dunmarrow 1.1 needs 3.20 GB free on /home; 1.10 GB is free. Free some space or choose another "
                      "install folder.")
           .wrap("installing 1.1"),
       "Dunmarrow 1.1 needs 3.20 GB free on /home; 1.10 GB is free. Free some space or choose another install "
       "folder."},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_error(c.error), c.sentence) << c.name;
}

// The launcher's own download has no Retry to press: a dropped one says it
// continues at the next start; every other error reads as for the game.
TEST(ExplainError, LauncherDownloadNamesNoRetry) {
  // Same outer message as the table's first row, but the cause carries no HTTP status.
  const Error dropped = Error("download interrupted; it will resume next time")
                            .with_cause(Error::network(Error("connection closed at 10 of 20 bytes")));
  EXPECT_EQ(explain_error(dropped), DROPPED_DOWNLOAD);
  EXPECT_EQ(explain_launcher_error(dropped),
            "The connection kept dropping. It continues next time you open the launcher.");
  // One error with a fixed sentence, one naming the host, and one whose own message is tidied.
  for (const Error& other : {Error::checksum_mismatch(), Error::http("Timeout was reached"), Error("starting X")}) {
    EXPECT_EQ(explain_launcher_error(other), explain_error(other)) << other.chain_text();
  }
}

}  // namespace
}  // namespace launcher::engine
