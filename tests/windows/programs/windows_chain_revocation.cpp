// Windows' revocation verdicts in certificate chains, where Wine leaves them
// out. Asked for revocation checks (CERT_CHAIN_REVOCATION_CHECK_CHAIN),
// Windows marks every certificate of the chain whose status it could not
// learn, from a revocation list that cannot be fetched or from no list at
// all, with CERT_TRUST_REVOCATION_STATUS_UNKNOWN and
// CERT_TRUST_IS_OFFLINE_REVOCATION, and carries each certificate's marks up
// to its simple chain, where curl reads them. Wine marks neither the unknown
// status nor, on the simple chain, a revoked certificate. curl's Schannel back
// end calls CertGetCertificateChain through its import pointer, so the
// program is linked with -Wl,--wrap=__imp_CertGetCertificateChain and this
// pointer takes the call: the real chain, then for each certificate without
// a verdict of Wine's, Wine's own CertVerifyRevocation, its answer marked as
// Windows does. The self-signed root is not checked, as on Windows.
#include <windows.h>
#include <wincrypt.h>

namespace {

using ChainFunction = decltype(&CertGetCertificateChain);

DWORD revocation_marks(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) {
  CERT_REVOCATION_PARA para{};
  para.cbSize = sizeof(para);
  para.pIssuerCert = issuer;
  CERT_REVOCATION_STATUS status{};
  status.cbSize = sizeof(status);
  void* context = const_cast<CERT_CONTEXT*>(cert);
  if (CertVerifyRevocation(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, &context, 0, &para,
                           &status)) {
    return 0;
  }
  if (status.dwError == static_cast<DWORD>(CRYPT_E_REVOKED)) return CERT_TRUST_IS_REVOKED;
  return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
}

}  // namespace

extern "C" {

extern ChainFunction __real___imp_CertGetCertificateChain;

static BOOL WINAPI chain_with_revocation(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, LPFILETIME time,
                                         HCERTSTORE store, PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                                         PCCERT_CHAIN_CONTEXT* chain) {
  if (!__real___imp_CertGetCertificateChain(engine, cert, time, store, para, flags, reserved, chain)) return FALSE;
  if ((flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) == 0 || (*chain)->cChain == 0) return TRUE;
  // The context is the chain engine's own memory; the marks go where
  // Windows puts them: on the element, its simple chain and the whole chain.
  auto* context = const_cast<CERT_CHAIN_CONTEXT*>(*chain);
  CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
  constexpr DWORD REVOCATION_MARKS =
      CERT_TRUST_IS_REVOKED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  for (DWORD i = 0; i + 1 < simple->cElement; ++i) {
    CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
    DWORD marks = element->TrustStatus.dwErrorStatus & REVOCATION_MARKS;
    if (marks == 0) marks = revocation_marks(element->pCertContext, simple->rgpElement[i + 1]->pCertContext);
    // Offline, the status is unknown as well.
    if (marks & CERT_TRUST_IS_OFFLINE_REVOCATION) marks |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    element->TrustStatus.dwErrorStatus |= marks;
    simple->TrustStatus.dwErrorStatus |= marks;
    context->TrustStatus.dwErrorStatus |= marks;
  }
  return TRUE;
}

ChainFunction __wrap___imp_CertGetCertificateChain = chain_with_revocation;

}  // extern "C"
