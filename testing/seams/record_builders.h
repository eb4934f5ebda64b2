#pragma once
// A build context for the tests, the fuzz targets and the bench, whose user's
// name is a text of theirs; the product's asks the collector's user-name
// source, and only once a record is built.
#include <string>

#include "records/record_builders.h"

namespace halden {

inline const std::u16string& FixedUserName(void* name) { return *static_cast<const std::u16string*>(name); }

// `user` must outlive the context.
inline LogBuildContext FixedUserContext(IWhitelistCheck& whitelist, std::u16string& user, const IClock& clock,
                                        IProcessGuidSource& guids) {
  return LogBuildContext{whitelist, &FixedUserName, &user, clock, guids};
}

}  // namespace halden
