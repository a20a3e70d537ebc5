// Making keys and signing belong to the release tool, which runs on Linux.
#include "manifest/release_signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace launcher::manifest
