/*
 * Both authorities are made together when either is first asked for, in one temporary folder kept
 * until the process exits.
 */
#include "support/test_pki.h"

#include "support/temp_dir.h"

namespace launcher::test {

namespace {

struct Pkis {
  // Declared first, as the members below are made inside it.
  TempDir dir;
  TestPki trusted = make_test_pki(dir / "trusted");
  TestPki unknown = make_test_pki(dir / "unknown");
};

const Pkis& pkis() {
  static const Pkis p;
  return p;
}

}  // namespace

const TestPki& trusted_test_pki() { return pkis().trusted; }
const TestPki& unknown_test_pki() { return pkis().unknown; }

}  // namespace launcher::test
