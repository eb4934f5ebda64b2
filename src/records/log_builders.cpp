#include "records/log_builders.h"

#include <exception>
#include <string_view>

#include "common/text.h"
#include "env/diag_log.h"
#include "records/log_text.h"

namespace halden {

namespace {

constexpr char16_t kBuildFailed[] = u"格式化JSON日志失败, 上报失败";
constexpr std::string_view kBusiness[] = {"edr"};

// Exactly length / 2 units; a null buffer reads as empty, whatever its length.
std::u16string_view CountedText(const CountedString& s) {
  return s.buffer ? std::u16string_view(s.buffer, s.length / 2) : std::u16string_view();
}

// The socket record uses a text only when its buffer and its length say so;
// it is read up to its NUL.
std::u16string_view FieldIfCounted(const CountedString& s) {
  return s.buffer && s.length ? Utf16View(s.buffer) : std::u16string_view();
}

std::u16string_view ProcessGuid(LogBuildContext& context, const CountedString& path,
                                std::uint32_t process_id, LogRecord& log) {
  const std::size_t n =
      context.guids.QueryProcessGuidInto(Utf16View(path.buffer), process_id, log.guid);
  return std::u16string_view(log.guid, n);
}

bool SocketWhitelisted(LogBuildContext& context, const SocketRecord& record) {
  const bool ipv6 = record.family != 0;
  const std::u16string_view remote = CountedText(record.remote_endpoint);
  const std::size_t colon = remote.rfind(u':');
  if (colon == std::u16string_view::npos) return false;
  const std::u16string_view address = remote.substr(0, colon);
  const std::u16string_view port = remote.substr(colon + 1);
  if (address.empty() || port.empty()) return false;
  return context.whitelist.IpWhitelisted(address, port, ipv6);
}

// Runs one builder's building step: a failure drops the record with its ERROR
// line and still counts as handled.
template <class Build>
bool BuildGuarded(LogRecord& out, bool* report, Build&& build) {
  try {
    out.Clear();
    build(out);
    *report = true;
  } catch (const std::exception&) {
    out.Clear();
    *report = false;
    try {
      Logger().Log(kLogError, kBuildFailed);
    } catch (...) {
    }
  }
  return true;
}

// The Json::Value form of a built record; a failure to make it is the
// builder's failure.
bool ToJson(bool result, const LogRecord& log, Json::Value& out, bool* report) {
  if (!*report) return result;
  try {
    out = LogRecordToJson(log);
  } catch (const std::exception&) {
    *report = false;
    try {
      Logger().Log(kLogError, kBuildFailed);
    } catch (...) {
    }
  }
  return result;
}

}  // namespace

bool BuildSocketLog(LogBuildContext& context, const SocketRecord* record, LogRecord& out,
                    bool* report) {
  *report = false;
  if (!ValidateSocketRecord(record)) return false;
  if (SocketWhitelisted(context, *record)) return true;

  return BuildGuarded(out, report, [&](LogRecord& log) {
    WriteLogTimeText(context.clock, log.time_text);
    const std::u16string_view path = FieldIfCounted(record->process_path);
    std::pair<std::u16string_view, std::u16string_view> local;
    std::pair<std::u16string_view, std::u16string_view> remote;
    if (record->local_endpoint.buffer) local = SplitEndpointView(Utf16View(record->local_endpoint.buffer));
    if (record->remote_endpoint.buffer) {
      remote = SplitEndpointView(Utf16View(record->remote_endpoint.buffer));
    }
    std::string_view pid;
    std::u16string_view guid;
    if (record->size >= kSocketRecordSizeWithPid) {
      pid = std::string_view(log.pid_text, WriteDecimal(record->process_id, log.pid_text));
      guid = ProcessGuid(context, record->process_path, record->process_id, log);
    }
    const bool ipv6 = record->family != 0;

    // Added in ascending order of their names, the order they are written in.
    log.AddUtf8("addr_type", ipv6 ? "IPV6" : "IPV4");
    log.AddStringArray("business", kBusiness, 1);
    log.AddUtf8("collectpoint", "as.dc.network.socket");
    log.AddUtf16("command", FieldIfCounted(record->command_line));
    log.AddUtf16("dip", ipv6 ? std::u16string_view() : remote.first);
    log.AddUtf16("dipv6", ipv6 ? remote.first : std::u16string_view());
    log.AddUtf16("dport", remote.second);
    log.AddUtf8("pid", pid);
    log.AddUtf16("process_guid", guid);
    log.AddUtf16("process_md5", FieldIfCounted(record->process_md5));
    log.AddUtf16("process_name", FileNamePart(path));
    log.AddUtf16("process_path", path);
    log.AddUtf8("proto", record->protocol != 0 ? "UDP" : "TCP");
    log.AddUtf16("sip", ipv6 ? std::u16string_view() : local.first);
    log.AddUtf16("sipv6", ipv6 ? local.first : std::u16string_view());
    log.AddUtf16("sport", local.second);
    log.AddUtf8("time", std::string_view(log.time_text, kLogTimeTextSize));
    log.AddUtf16("user", context.user_name);
  });
}

bool BuildDnsLog(LogBuildContext& context, const DnsRecord* record, LogRecord& out, bool* report) {
  *report = false;
  if (!ValidateDnsRecord(record)) return false;
  const std::u16string_view text = CountedText(record->dns_log);
  const DnsLogViews parts = ParseDnsLogView(text);
  if (!parts.recognised) {
    Logger().Log(kLogTrace, u"不识别的 dnslog: [%s].", text);
    return false;
  }
  if (context.whitelist.HostWhitelisted(parts.host)) return true;

  return BuildGuarded(out, report, [&](LogRecord& log) {
    WriteLogTimeText(context.clock, log.time_text);
    const std::u16string_view path = Utf16View(record->process_path.buffer);
    WriteHostDigest(parts.host, log.host_md5);
    std::string_view pid;
    std::u16string_view guid;
    if (record->size >= kDnsRecordSizeWithPid) {
      pid = std::string_view(log.pid_text, WriteDecimal(record->process_id, log.pid_text));
      guid = ProcessGuid(context, record->process_path, record->process_id, log);
    }

    // Added in ascending order of their names, the order they are written in.
    log.AddStringArray("business", kBusiness, 1);
    log.AddUtf8("collectpoint", "as.dc.network.dns");
    log.AddUtf16("command", Utf16View(record->command_line.buffer));
    log.AddUtf8("dns_log_flag", "LPCDNS");
    log.AddUtf16("dnstype", parts.type);
    log.AddUtf16("host", parts.host);
    log.AddUtf8("host_md5", std::string_view(log.host_md5, 32));
    log.AddUtf8("pid", pid);
    log.AddUtf16("process_guid", guid);
    log.AddUtf16("process_md5", Utf16View(record->process_md5.buffer));
    log.AddUtf16("process_name", FileNamePart(path));
    log.AddUtf16("process_path", path);
    log.AddUtf8("time", std::string_view(log.time_text, kLogTimeTextSize));
    log.AddUtf16("user", context.user_name);
  });
}

bool BuildSocketLog(LogBuildContext& context, const SocketRecord* record, Json::Value& out,
                    bool* report) {
  LogRecord log;
  const bool result = BuildSocketLog(context, record, log, report);
  return ToJson(result, log, out, report);
}

bool BuildDnsLog(LogBuildContext& context, const DnsRecord* record, Json::Value& out, bool* report) {
  LogRecord log;
  const bool result = BuildDnsLog(context, record, log, report);
  return ToJson(result, log, out, report);
}

}  // namespace halden
