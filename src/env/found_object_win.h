#pragma once
// Objects that the service finds already existing (named kernel objects, the
// log directory) are used only when their owner is the local system account,
// the administrators group, or the account this process runs as (its user,
// or the owner its token gives new objects): any user may create them first.
#include "common/win32.h"

#include <accctrl.h>

namespace halden {

// The decision: a null owner passes, since Windows always records one and
// Wine records none for an object made without a descriptor.
bool IsTrustedOwner(PSID owner, PSID process_user, PSID process_default_owner);

// The owner of the handle's object, judged as above; false also when the
// owner cannot be read.
bool HasTrustedOwner(HANDLE object, SE_OBJECT_TYPE type);

// Why a named object of the agent's is not used, for its ERROR line.
enum class ObjectProblem {
  kMissing,       // nothing of that name exists (yet)
  kCreated,       // nothing existed; the plug-in made it, empty
  kWrongType,     // the name belongs to another kind of object
  kForeignOwner,  // owned by another account
  kCannotOpen,    // any other failure; the system error code follows
};

// One ERROR line naming the object and the problem.
void LogObjectProblem(const wchar_t* name, ObjectProblem problem, DWORD error = 0);

// Opens one of the agent's named events for waiting and the owner check;
// null when it is missing, of another type or not trusted, with the ERROR line
// when the caller's limiter lets it through.
class NoteLimiter;
HANDLE OpenAgentEvent(const wchar_t* name, DWORD access, NoteLimiter& note);

}  // namespace halden
