#include "seams/diagnostic_log_win.h"

namespace halden {

void SetLogDirectorySecurityApplierForTest(SetSecurityFn apply) { link_seams::log_directory_security.store(apply); }

}  // namespace halden
