#include "records/log_builders.h"

#include <exception>
#include <string_view>

#include "common/text.h"
#include "env/diag_log.h"
#include "records/log_text.h"
#include "whitelist/whitelist_match.h"

namespace halden {

namespace {

constexpr char16_t kBuildFailed[] = u"格式化JSON日志失败, 上报失败";

// A text read up to its NUL; a null buffer is an absent text.
std::string Utf8Field(const CountedString& s) { return Utf16ToUtf8(Utf16View(s.buffer)); }

// The socket record uses a text only when its buffer and its length say so.
std::string Utf8FieldIfCounted(const CountedString& s) {
  return s.buffer && s.length ? Utf8Field(s) : std::string();
}

// Exactly length / 2 units; a null buffer reads as empty, whatever its length.
std::u16string_view CountedText(const CountedString& s) {
  return s.buffer ? std::u16string_view(s.buffer, s.length / 2) : std::u16string_view();
}

std::string ProcessGuid(LogBuildContext& context, const CountedString& path,
                        std::uint32_t process_id) {
  return Utf16ToUtf8(context.guids.QueryProcessGuid(Utf16View(path.buffer), process_id));
}

void SetCommonHead(Json::Value& log, const char* collectpoint, LogBuildContext& context) {
  log["collectpoint"] = collectpoint;
  log["business"].append("edr");
  log["time"] = LogTimeText(context.clock);
  log["user"] = Utf16ToUtf8(context.user_name);
}

bool SocketWhitelisted(LogBuildContext& context, const SocketRecord& record) {
  auto guard = Acquire(context.ip_lock);
  const bool ipv6 = record.family != 0;
  if (ipv6 ? context.ip_maps.v6.empty() : context.ip_maps.v4.empty()) return false;
  const std::u16string_view remote = CountedText(record.remote_endpoint);
  const std::size_t colon = remote.rfind(u':');
  if (colon == std::u16string_view::npos) return false;
  const std::u16string_view address = remote.substr(0, colon);
  const std::u16string_view port = remote.substr(colon + 1);
  if (address.empty() || port.empty()) return false;
  return MatchIp(context.ip_maps, address, port, ipv6);
}

bool HostWhitelisted(LogBuildContext& context, std::u16string_view host) {
  auto guard = Acquire(context.domain_lock);
  if (context.domain_maps.exact.empty() && context.domain_maps.wildcard.empty()) return false;
  return MatchDomain(context.domain_maps, host, std::u16string_view());
}

// Runs one builder's building step: a failure drops the record with its ERROR
// line and still counts as handled.
template <class Build>
bool BuildGuarded(Json::Value& out, bool* report, Build&& build) {
  try {
    Json::Value log;
    build(log);
    *report = true;
    out = std::move(log);
  } catch (const std::exception&) {
    *report = false;
    try {
      Logger().Log(kLogError, kBuildFailed);
    } catch (...) {
    }
  }
  return true;
}

}  // namespace

bool BuildSocketLog(LogBuildContext& context, const SocketRecord* record, Json::Value& out,
                    bool* report) {
  *report = false;
  if (!ValidateSocketRecord(record)) return false;
  if (SocketWhitelisted(context, *record)) return true;

  return BuildGuarded(out, report, [&](Json::Value& log) {
    SetCommonHead(log, "as.dc.network.socket", context);
    const std::string path = Utf8FieldIfCounted(record->process_path);
    log["process_path"] = path;
    log["process_name"] = std::string(FileNamePart(path));
    log["command"] = Utf8FieldIfCounted(record->command_line);
    log["process_md5"] = Utf8FieldIfCounted(record->process_md5);
    log["proto"] = record->protocol != 0 ? "UDP" : "TCP";

    std::pair<std::u16string_view, std::u16string_view> local;
    std::pair<std::u16string_view, std::u16string_view> remote;
    if (record->local_endpoint.buffer) local = SplitEndpointView(Utf16View(record->local_endpoint.buffer));
    if (record->remote_endpoint.buffer) {
      remote = SplitEndpointView(Utf16View(record->remote_endpoint.buffer));
    }
    // Each member is set once: the writer orders members by name, so the
    // order of setting them leaves the text as it is.
    const bool ipv6 = record->family != 0;
    log["addr_type"] = ipv6 ? "IPV6" : "IPV4";
    log[ipv6 ? "sipv6" : "sip"] = Utf16ToUtf8(local.first);
    log[ipv6 ? "dipv6" : "dip"] = Utf16ToUtf8(remote.first);
    log[ipv6 ? "sip" : "sipv6"] = "";
    log[ipv6 ? "dip" : "dipv6"] = "";
    log["sport"] = Utf16ToUtf8(local.second);
    log["dport"] = Utf16ToUtf8(remote.second);

    if (record->size < kSocketRecordSizeWithPid) {
      log["pid"] = "";
      log["process_guid"] = "";
    } else {
      log["pid"] = std::to_string(record->process_id);
      log["process_guid"] = ProcessGuid(context, record->process_path, record->process_id);
    }
  });
}

bool BuildDnsLog(LogBuildContext& context, const DnsRecord* record, Json::Value& out, bool* report) {
  *report = false;
  if (!ValidateDnsRecord(record)) return false;
  const std::u16string_view text = CountedText(record->dns_log);
  DnsLogParts parts = ParseDnsLog(text);
  if (!parts.recognised) {
    Logger().Log(kLogTrace, u"不识别的 dnslog: [%s].", text);
    return false;
  }
  if (HostWhitelisted(context, parts.host)) return true;

  return BuildGuarded(out, report, [&](Json::Value& log) {
    SetCommonHead(log, "as.dc.network.dns", context);
    log["process_md5"] = Utf8Field(record->process_md5);
    const std::string path = Utf8Field(record->process_path);
    log["process_path"] = path;
    log["process_name"] = std::string(FileNamePart(path));
    log["command"] = Utf8Field(record->command_line);
    log["dns_log_flag"] = "LPCDNS";
    log["dnstype"] = Utf16ToUtf8(parts.type);
    log["host"] = Utf16ToUtf8(parts.host);
    log["host_md5"] = HostDigest(parts.host);
    if (record->size < kDnsRecordSizeWithPid) {
      log["pid"] = "";
      log["process_guid"] = "";
    } else {
      log["pid"] = std::to_string(record->process_id);
      log["process_guid"] = ProcessGuid(context, record->process_path, record->process_id);
    }
  });
}

}  // namespace halden
