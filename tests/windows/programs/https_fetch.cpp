// One GET with the launcher's small-document client, through the Windows
// build's curl and Schannel, trusting only the certificate authority given,
// as the module tests on Linux do. Prints the body on standard output and
// exits 0, or prints the error's chain text on standard error and exits 1.
// The Linux driver (tests/wine/https_wine_test.cpp) serves the address.
//
//   https_fetch URL CA_FILE
#include <chrono>
#include <cstdio>
#include <string>

#include "manifest/endpoints.h"
#include "manifest/http_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: https_fetch URL CA_FILE\n", stderr);
    return 2;
  }
  launcher::manifest::set_test_ca_file(argv[2]);
  const auto body = launcher::manifest::fetch_document(argv[1], std::chrono::seconds(20), 4096);
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().chain_text().c_str());
    return 1;
  }
  if (!*body) {
    std::fputs("not found\n", stderr);
    return 1;
  }
  std::fputs((*body)->c_str(), stdout);
  return 0;
}
