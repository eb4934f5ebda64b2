#include "trust/trust_win.h"

#include "common/win32.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <string>

#include "build_settings.h"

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

  if (!leaf || !leaf->pCert) return false;
  *why = TrustRefusal::kOtherPublisher;
  if (!IsTrustedPublisher(*signer_name)) return false;
  *why = TrustRefusal::kNone;
  return true;
}

}  // namespace halden
