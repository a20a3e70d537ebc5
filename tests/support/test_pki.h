// Test certificate authorities made once per test binary, so every test file
// of one binary agrees on which authority the clients trust.
#pragma once

#include "support/http_server.h"

namespace launcher::test {

// The authority tests tell their clients to trust, with its server certificate.
const TestPki& trusted_test_pki();
// Another authority that no client trusts.
const TestPki& unknown_test_pki();

}  // namespace launcher::test
