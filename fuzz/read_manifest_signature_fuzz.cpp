// Any bytes as manifest.json.sig, and any bytes as the manifest it signs:
// never crashes, the reader takes exactly 128 hexadecimal digits and an
// optional line feed, and only the one true signature of the one signed
// message verifies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.h"
#include "manifest/signature.h"

namespace {

using launcher::manifest::PublicKey;

// The second test vector of RFC 8032: a key, the one-byte message "r" and its signature.
constexpr std::string_view KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view MESSAGE = "r";
constexpr std::string_view SIGNATURE =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

void require(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::manifest;
  static const std::vector<PublicKey> keys = [] {
    PublicKey key{};
    require(launcher::hex_decode(KEY, key));
    return std::vector<PublicKey>{key};
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as the signature of the known message.
  std::string_view digits = input;
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  const bool well_formed = digits.size() == 128 && launcher::is_hex(digits);
  launcher::Result<Signature> signature = read_signature(input);
  require(signature.has_value() == well_formed);
  if (signature) {
    require(launcher::hex_encode(*signature) == lower(digits));
  } else {
    require(signature.error().message() == "manifest signature is malformed");
  }
  launcher::Status verified = verify_manifest_signature(MESSAGE, input, keys);
  require(verified.has_value() == (well_formed && lower(digits) == SIGNATURE));
  if (!verified) {
    require(verified.error().message() ==
            (well_formed ? "manifest signature does not match" : "manifest signature is malformed"));
  }

  // The input as a manifest carrying the known signature.
  require(verify_manifest_signature(input, SIGNATURE, keys).has_value() == (input == MESSAGE));
  return 0;
}
