#pragma once
// The socket and DNS log builders: validation, the whitelist test, and the
// flat JSON log record of one action.
#include <string>

#include <json/value.h>

#include "common/clock.h"
#include "records/action_records.h"
#include "records/guid_request.h"
#include "report/network_record.h"
#include "whitelist/whitelist_check.h"

namespace halden {

// What a builder reads besides the record; its owner keeps all of it alive.
class LogBuildContext {
 public:
  // The whitelist as the collector's watcher keeps it; the user's name asked
  // of `lookup` (with `owner`) only once a record is built: a dropped action
  // makes no call for it.
  using UserNameLookup = const std::u16string& (*)(void* owner);
  LogBuildContext(IWhitelistCheck& whitelist, UserNameLookup lookup, void* owner, const IClock& clock,
                  IProcessGuidSource& guids)
      : whitelist(whitelist), clock(clock), guids(guids), lookup_(lookup), owner_(owner) {}
  LogBuildContext(const LogBuildContext&) = delete;
  LogBuildContext& operator=(const LogBuildContext&) = delete;

  const std::u16string& UserName() const { return lookup_(owner_); }

  IWhitelistCheck& whitelist;  // weak
  const IClock& clock;
  IProcessGuidSource& guids;

 private:
  UserNameLookup lookup_;
  void* owner_;  // weak
};

// Both return false only for a rejected record; *report is set only when
// `out` received a record to report. `out` then points into the agent's
// record and the context's user name, which must outlive its use; it is
// cleared when building fails. No heap call is made for texts of ordinary
// length.
bool BuildSocketLog(LogBuildContext& context, const SocketRecord* record, LogRecord& out,
                    bool* report);
bool BuildDnsLog(LogBuildContext& context, const DnsRecord* record, LogRecord& out, bool* report);

// The same records as Json::Value; `out` is left as it was unless a record
// is reported.
bool BuildSocketLog(LogBuildContext& context, const SocketRecord* record, Json::Value& out,
                    bool* report);
bool BuildDnsLog(LogBuildContext& context, const DnsRecord* record, Json::Value& out, bool* report);

}  // namespace halden
