// Making keys and signing belong to the release tool: OpenSSL on Linux,
// libgcrypt on Windows, the same files and signatures on both.
#include "manifest/release_signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.h"
#include "manifest/signature.h"

namespace launcher::manifest {
namespace {

TEST(SigningKey, SignsWhatTheLauncherVerifiesAndSurvivesPem) {
  Result<SigningKey> key = SigningKey::generate();
  ASSERT_TRUE(key.has_value()) << key.error().chain_text();
  Result<std::string> pem = key->private_pem();
  ASSERT_TRUE(pem.has_value());
  EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----\n")) << *pem;
  Result<SigningKey> again = SigningKey::from_pem(*pem);
  ASSERT_TRUE(again.has_value()) << again.error().chain_text();
  EXPECT_EQ(again->public_key(), key->public_key());

  Result<std::string> signature = again->sign("manifest bytes");
  ASSERT_TRUE(signature.has_value());
  const std::vector<PublicKey> keys{key->public_key()};
  EXPECT_TRUE(verify_manifest_signature("manifest bytes", *signature, keys).has_value());
  // Ed25519 signatures are deterministic: the same key signs the same bytes alike.
  EXPECT_EQ(key->sign("manifest bytes").value_or(""), *signature);

  Result<SigningKey> garbage = SigningKey::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().message(), "not a PEM private key");
}

// RFC 8032's first test vector, as the PKCS#8 PEM file `openssl genpkey`
// writes for its secret key: both systems' code must read it, give its public
// key and sign as the RFC says, and write the very same file back.
TEST(SigningKey, ReadsAndSignsAsRfc8032Says) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
      "-----END PRIVATE KEY-----\n";
  Result<SigningKey> key = SigningKey::from_pem(pem);
  ASSERT_TRUE(key.has_value()) << key.error().chain_text();
  EXPECT_EQ(hex_encode(key->public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(key->sign("").value_or(""),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f05"
            "95bbe24655141438e7a100b\n");
  EXPECT_EQ(key->private_pem().value_or(""), pem);
}

}  // namespace
}  // namespace launcher::manifest
