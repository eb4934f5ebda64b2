#include "trust/trust_win.h"

#include "common/win32.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <string>

#include "build_settings.h"
#include "common/sha256.h"

namespace halden {
namespace {

// One WinVerifyTrust verification; its state is closed whatever it answered,
// since a failed VERIFY may still have allocated state.
class AuthenticodeVerification {
 public:
  AuthenticodeVerification(const std::u16string& path, HANDLE file) {
    file_.cbStruct = sizeof(file_);
    file_.pcwszFilePath = AsWide(path);
    file_.hFile = file;
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    // The agent often runs where nothing may be fetched from the network.
    data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    status_ = Call();
  }
  AuthenticodeVerification(const AuthenticodeVerification&) = delete;
  AuthenticodeVerification& operator=(const AuthenticodeVerification&) = delete;
  ~AuthenticodeVerification() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    Call();
  }

  bool signature_valid() const { return status_ == ERROR_SUCCESS; }

  // The primary signer, or null when the state holds none.
  CRYPT_PROVIDER_SGNR* signer() const {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
    return provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  }

 private:
  LONG Call() {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is no interactive user to ask.
    return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
  }

  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG status_ = ERROR_SUCCESS;
};

// The subject's common name only: the simple display name would fall back to
// other attributes (O, OU, e-mail) when a certificate has no CN.
std::u16string CommonName(PCCERT_CONTEXT cert) {
  void* oid = const_cast<char*>(szOID_COMMON_NAME);
  const DWORD units = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (units <= 1) return {};
  std::u16string name(units, u'\0');
  const DWORD written = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid,
                                           AsWide(name.data()), units);
  name.resize(written > 0 ? written - 1 : 0);
  return name;
}

bool IsTrustedPublisher(const std::u16string& name) {
  if (name.empty()) return false;
  for (const char16_t* publisher : settings::kTrustedPublishers) {
    if (name == publisher) return true;
  }
  return false;
}

// The root the signer's chain ends in, or null. A chain trusted through a
// certificate trust list has more than one simple chain, and its anchor is
// not a root that can be pinned: refused.
PCCERT_CONTEXT ChainRoot(const CERT_CHAIN_CONTEXT& chain) {
  if (chain.cChain != 1 || !chain.rgpChain || !chain.rgpChain[0]) return nullptr;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  if (simple.cElement == 0 || !simple.rgpElement) return nullptr;
  const CERT_CHAIN_ELEMENT* top = simple.rgpElement[simple.cElement - 1];
  return top ? top->pCertContext : nullptr;
}

// Whether the certificate is one of the pinned roots: its SHA-256 thumbprint
// (over the encoded certificate) is in the build's list.
bool IsPinnedRoot(PCCERT_CONTEXT root) {
  if (!root || !root->pbCertEncoded || root->cbCertEncoded == 0) return false;
  const Sha256Digest thumbprint = Sha256(root->pbCertEncoded, root->cbCertEncoded);
  return std::any_of(settings::kTrustedRoots.begin(), settings::kTrustedRoots.end(), [&](const auto& pinned) {
    return std::equal(pinned.begin(), pinned.end(), thumbprint.begin());
  });
}

}  // namespace

bool IsTrustedFile(const std::u16string& path) { return IsTrustedFile(path, nullptr); }

bool IsTrustedFile(const std::u16string& path, void* file_handle) {
  TrustRefusal why = TrustRefusal::kNone;
  std::u16string signer;
  return IsTrustedFile(path, file_handle, &why, &signer);
}

bool IsTrustedFile(const std::u16string& path, void* file_handle, TrustRefusal* why,
                   std::u16string* signer_name) {
  *why = TrustRefusal::kNoSignature;
  signer_name->clear();
  // An embedded NUL would make Windows check a shorter path than the caller meant.
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return false;
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  AuthenticodeVerification verification(path, static_cast<HANDLE>(file_handle));
  if (!verification.signature_valid()) return false;
  *why = TrustRefusal::kUntrustedChain;

  CRYPT_PROVIDER_SGNR* signer = verification.signer();
  if (!signer || !signer->pChainContext) return false;
  CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
  if (leaf && leaf->pCert) *signer_name = CommonName(leaf->pCert);
  // Wine's WinVerifyTrust accepts a SHA-256 signer whose chain ends in an
  // untrusted root; the chain's own status does not.
  if (signer->pChainContext->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return false;
  // Any root in the machine's store would do for the chain; only the pinned
  // ones do here, since one added by other software (or by mistake) would
  // otherwise let a self-made certificate with the publisher's name pass.
  if (!IsPinnedRoot(ChainRoot(*signer->pChainContext))) return false;

  if (!leaf || !leaf->pCert) return false;
  *why = TrustRefusal::kOtherPublisher;
  if (!IsTrustedPublisher(*signer_name)) return false;
  *why = TrustRefusal::kNone;
  return true;
}

}  // namespace halden
