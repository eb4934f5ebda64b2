#include "records/action_records.h"

#include "env/diagnostic_log.h"

namespace halden {

namespace {
constexpr char16_t kSocketBuilder[] = u"CNetActionColletction::_VistrelInfoToJson";
constexpr char16_t kDnsBuilder[] = u"CNetActionColletction::_VistrelInfoExToJson";
}  // namespace

bool ValidateSocketRecord(const SocketRecord* record) {
  if (!record) {
    Logger().Log(kLogError, u"%s(%d) invalid param", kSocketBuilder, 611);
    return false;
  }
  if (record->size < kSocketRecordSize) {
    Logger().Log(kLogError, u"%s(%d) invalid param", kSocketBuilder, 617);
    return false;
  }
  if (record->version == 0) {
    Logger().Log(kLogError, u"%s(%d) invalid version param", kSocketBuilder, 623);
    return false;
  }
  return true;
}

bool ValidateDnsRecord(const DnsRecord* record) {
  if (!record) {
    Logger().Log(kLogError, u"%s(%d) invalid param", kDnsBuilder, 857);
    return false;
  }
  if (record->size < kDnsRecordSize) {
    Logger().Log(kLogError, u"%s(%d) invalid param", kDnsBuilder, 863);
    return false;
  }
  if (record->version == 0) {
    Logger().Log(kLogError, u"%s(%d) invalid param", kDnsBuilder, 869);
    return false;
  }
  return true;
}

}  // namespace halden
