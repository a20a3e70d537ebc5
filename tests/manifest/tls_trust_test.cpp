/*
 * Checks which certificate store find_tls_trust settles on, with a temporary folder standing in
 * for the filesystem root so the machine's own stores play no part. One test builds files and
 * folders from a table, passes the two override values, and compares the chosen bundle and folder.
 * The other searches an empty root and checks that both the result and its message name the places
 * tried.
 */
#include "manifest/tls_trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace launcher::manifest {
namespace {

namespace fs = std::filesystem;

// Relative on purpose: joining an absolute path onto the root would discard the root.
const std::string DEBIAN = "etc/ssl/certs/ca-certificates.crt";
const std::string FEDORA = "etc/pki/tls/certs/ca-bundle.crt";
const std::string SUSE = "etc/ssl/ca-bundle.pem";
const std::string ALPINE = "etc/ssl/cert.pem";
const std::string FOLDER = "etc/ssl/certs";

TEST(TlsTrust, TakesTheFirstStoreThatExists) {
  struct Case {
    std::vector<std::string> files;    // made under the root
    std::vector<std::string> folders;  // made under the root
    // No value means the override is absent. An empty string counts the same, as the row passing
    // two of them still finds the store on disk.
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    std::optional<std::string> bundle;  // expected, relative to the root unless absolute
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {{DEBIAN}, {}, {}, {}, DEBIAN, {}},
      {{FEDORA}, {}, {}, {}, FEDORA, {}},
      {{SUSE}, {}, {}, {}, SUSE, {}},
      {{ALPINE}, {}, {}, {}, ALPINE, {}},
      {{ALPINE, FEDORA, DEBIAN}, {}, {}, {}, DEBIAN, {}},
      {{ALPINE, SUSE}, {}, {}, {}, SUSE, {}},
      {{}, {FOLDER}, {}, {}, {}, FOLDER},
      // The variables win even over a bundle that exists, and are taken as given.
      {{DEBIAN}, {}, "/opt/ca.pem", {}, "/opt/ca.pem", {}},
      {{DEBIAN}, {}, {}, "/opt/certs", {}, "/opt/certs"},
      {{}, {}, "/opt/ca.pem", "/opt/certs", "/opt/ca.pem", "/opt/certs"},
      {{FEDORA}, {}, "", "", FEDORA, {}},
      // A folder where a bundle belongs is no bundle.
      {{}, {DEBIAN}, {}, {}, {}, FOLDER},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    for (const auto& file : c.files) test::write_file(root / file, "-----BEGIN CERTIFICATE-----\n");
    // This makes parents too, so a folder at the first bundle's path also creates etc/ssl/certs,
    // which is the folder that row expects.
    for (const auto& folder : c.folders) fs::create_directories(root / folder);
    const TlsTrustSearch search = find_tls_trust(c.cert_file, c.cert_dir, root.path());
    auto expected = [&](const std::optional<std::string>& place) -> std::optional<fs::path> {
      if (!place) return std::nullopt;
      return fs::path(*place).is_absolute() ? fs::path(*place) : root / *place;
    };
    SCOPED_TRACE(c.bundle.value_or("-") + " " + c.folder.value_or("-"));
    // Stops here on failure, since the lines below dereference trust.
    ASSERT_TRUE(search.trust.has_value());
    EXPECT_EQ(search.trust->bundle, expected(c.bundle));
    EXPECT_EQ(search.trust->folder, expected(c.folder));
  }
}

TEST(TlsTrust, NothingFoundNamesEveryPlaceLookedAt) {
  test::TempDir root;
  const TlsTrustSearch search = find_tls_trust(std::nullopt, std::nullopt, root.path());
  EXPECT_FALSE(search.trust.has_value());
  const std::vector<fs::path> places = {root / DEBIAN, root / FEDORA, root / SUSE, root / ALPINE, root / FOLDER};
  // Vector equality makes the search order part of the check: bundles first, the folder last.
  EXPECT_EQ(search.looked_at, places);
  const std::string message = no_tls_trust_message(search);
  EXPECT_NE(message.find("no certificate authorities"), std::string::npos) << message;
  for (const fs::path& place : places) EXPECT_NE(message.find(place.string()), std::string::npos) << message;
}

}  // namespace
}  // namespace launcher::manifest
