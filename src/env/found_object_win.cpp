#include "env/found_object_win.h"

#include <aclapi.h>

#include <memory>
#include <vector>

#include "common/process_wide.h"
#include "common/retry_pacing.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "env/diagnostic_log.h"

namespace halden {

namespace {

// One SID of the process's token (its user, or the owner it gives new
// objects), copied out; empty when it cannot be read.
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) return {};
  const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const DWORD length = GetLengthSid(sid);
  std::vector<unsigned char> copy(length);
  if (!CopySid(length, copy.data(), sid)) return {};
  return copy;
}

struct ProcessAccounts {
  std::vector<unsigned char> user = TokenSid(TokenUser);
  std::vector<unsigned char> owner = TokenSid(TokenOwner);
};
// Kept at unload like the logger: an abandoned watcher may still ask.
ProcessWide<ProcessAccounts> g_accounts{UnloadOrder::kObjectOwners};

PSID SidOf(std::vector<unsigned char>& sid) { return sid.empty() ? nullptr : sid.data(); }

}  // namespace

bool IsTrustedOwner(PSID owner, PSID process_user, PSID process_default_owner) {
  if (owner == nullptr) return true;
  if (!IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
    return true;
  }
  for (PSID own : {process_user, process_default_owner}) {
    if (own != nullptr && IsValidSid(own) && EqualSid(owner, own)) return true;
  }
  return false;
}

bool HasTrustedOwner(HANDLE object, SE_OBJECT_TYPE type) {
  static ProcessAccounts& accounts = g_accounts.Emplace();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &raw) !=
      ERROR_SUCCESS) {
    return false;
  }
  const UniqueLocal<void> descriptor(raw);
  return IsTrustedOwner(owner, SidOf(accounts.user), SidOf(accounts.owner));
}

void LogObjectProblem(const wchar_t* name, ObjectProblem problem, DWORD error) {
  const char16_t* object = AsUtf16(name);
  switch (problem) {
    case ObjectProblem::kMissing:
      Logger().Log(kLogError, u"Object %s is not used: it does not exist", object);
      break;
    case ObjectProblem::kCreated:
      Logger().Log(kLogError, u"Object %s did not exist: created with both switches off", object);
      break;
    case ObjectProblem::kWrongType:
      Logger().Log(kLogError, u"Object %s is not used: another kind of object holds its name", object);
      break;
    case ObjectProblem::kForeignOwner:
      Logger().Log(kLogError,
                   u"Object %s is not used: its owner is not the system, the administrators or "
                   u"this process's account",
                   object);
      break;
    case ObjectProblem::kCannotOpen:
      Logger().Log(kLogError, u"Object %s is not used: it cannot be opened, gle %d", object,
                   static_cast<int>(error));
      break;
  }
}

HANDLE OpenAgentEvent(const wchar_t* name, DWORD access, NoteLimiter& note) {
  // READ_CONTROL as well, to read the owner.
  UniqueHandle event(OpenEventW(access | READ_CONTROL, FALSE, name));
  ObjectProblem problem = ObjectProblem::kForeignOwner;
  DWORD error = 0;
  if (!event) {
    error = GetLastError();
    problem = error == ERROR_FILE_NOT_FOUND ? ObjectProblem::kMissing
              : error == ERROR_INVALID_HANDLE ? ObjectProblem::kWrongType
                                              : ObjectProblem::kCannotOpen;
  } else if (HasTrustedOwner(event.get(), SE_KERNEL_OBJECT)) {
    return event.release();
  }
  if (note.Due(GetTickCount())) LogObjectProblem(name, problem, error);
  return nullptr;
}

}  // namespace halden
