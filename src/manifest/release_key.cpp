// The release keys a program trusts, from the DUNMARROW_RELEASE_KEY build
// setting. Kept in a file of its own, compiled apart from the rest of the
// module, so that a program can be built around another copy of it with
// other keys (the tests build such a launcher).
#include "manifest/signature.h"

static_assert(launcher::manifest::is_release_key_list(DUNMARROW_RELEASE_KEY),
              "DUNMARROW_RELEASE_KEY must be empty or Ed25519 public keys of 64 hexadecimal digits separated by "
              "commas");

std::string_view launcher::manifest::release_key_setting() { return DUNMARROW_RELEASE_KEY; }
