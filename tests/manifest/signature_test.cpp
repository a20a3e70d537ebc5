#include "manifest/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::manifest {
namespace {

PublicKey key_from_hex(std::string_view hex) {
  PublicKey key{};
  EXPECT_TRUE(hex_decode(hex, key)) << hex;
  return key;
}

TEST(ReleaseKeys, TheBuildSettingsForm) {
  const std::string a(64, 'a');
  const std::string b = "0123456789ABCDEF" + std::string(48, 'f');
  struct Case {
    std::string text;
    std::vector<PublicKey> keys;
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {a, {key_from_hex(a)}},
      {a + "," + b, {key_from_hex(a), key_from_hex(b)}},
      {a + ",", {}, false},
      {"," + a, {}, false},
      {a + ",," + b, {}, false},
      {a + " ," + b, {}, false},
      {a.substr(1), {}, false},
      {a + "a", {}, false},
      {std::string(63, 'a') + "g", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_release_key_list(c.text), c.ok) << c.text;
    Result<std::vector<PublicKey>> keys = parse_release_keys(c.text);
    if (c.ok) {
      ASSERT_TRUE(keys.has_value()) << c.text;
      EXPECT_EQ(*keys, c.keys) << c.text;
    } else {
      ASSERT_FALSE(keys.has_value()) << c.text;
      EXPECT_EQ(keys.error().message(), "malformed release key list");
    }
  }
  EXPECT_EQ(key_from_hex(b)[0], 0x01);
  EXPECT_EQ(key_from_hex(b)[7], 0xef);
  // Test programs are built to trust no key, whatever the build setting says.
  EXPECT_EQ(release_key_setting(), "");
  EXPECT_TRUE(build_release_keys().empty());
}

TEST(ManifestSignature, AgreesWithThePublishedEd25519Vector) {
  // The second test vector of RFC 8032 (a one-byte message).
  const PublicKey key = key_from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string signature =
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
  const std::vector<PublicKey> keys{key};
  EXPECT_TRUE(verify_manifest_signature("r", signature, keys).has_value());
  EXPECT_TRUE(verify_manifest_signature("r", signature + "\n", keys).has_value());
  Status other = verify_manifest_signature("s", signature, keys);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "manifest signature does not match");
  // No trusted key: nothing matches.
  Status none = verify_manifest_signature("r", signature, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "manifest signature does not match");

  // A flipped bit anywhere in the signature is refused.
  for (std::size_t i = 0; i < signature.size(); i += 9) {
    std::string flipped = signature;
    flipped[i] = flipped[i] == '0' ? '1' : '0';
    EXPECT_FALSE(verify_manifest_signature("r", flipped, keys).has_value()) << i;
  }
}

}  // namespace
}  // namespace launcher::manifest
