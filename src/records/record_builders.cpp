#include "records/record_builders.h"

#include <exception>
#include <string_view>

#include "common/text.h"
#include "env/diagnostic_log.h"
#include "records/record_text.h"
#include "report/laid_out_writer.h"

namespace halden {

namespace {

constexpr char16_t kBuildFailed[] = u"格式化JSON日志失败, 上报失败";
constexpr std::string_view kBusiness[] = {"edr"};
// As the styled writer writes that array (one short item: on the member's line).
constexpr std::string_view kBusinessWritten = "[ \"edr\" ]";

// The members of each record as they are written; the layouts check their
// order and spelling when this file is compiled.
// With the kind each is always set as, so that each record has a writer of
// its own, made at compile time (WriteDeclaredRecord).
constexpr LogFieldKind kText = LogFieldKind::kUtf16;
constexpr LogFieldKind kOurs = LogFieldKind::kVerbatim;
constexpr LogFieldKind kArray = LogFieldKind::kStringArray;
constexpr LogMemberDecl kSocketMembers[] = {
    {"addr_type", kOurs},     {"business", kArray},     {"collectpoint", kOurs},  {"command", kText},
    {"dip", kText},           {"dipv6", kText},         {"dport", kText},         {"pid", kOurs},
    {"process_guid", kText},  {"process_md5", kText},   {"process_name", kText},  {"process_path", kText},
    {"proto", kOurs},         {"sip", kText},           {"sipv6", kText},         {"sport", kText},
    {"time", kOurs},          {"user", kText}};
constexpr LogLayout kSocketLayout = MakeLogLayout(kSocketMembers);

constexpr LogMemberDecl kDnsMembers[] = {
    {"business", kArray},     {"collectpoint", kOurs},  {"command", kText},       {"dns_log_flag", kOurs},
    {"dnstype", kText},       {"host", kText},          {"host_md5", kOurs},      {"pid", kOurs},
    {"process_guid", kText},  {"process_md5", kText},   {"process_name", kText},  {"process_path", kText},
    {"time", kOurs},          {"user", kText}};
constexpr LogLayout kDnsLayout = MakeLogLayout(kDnsMembers);

// A member's position taken as a constant: a name the layout lacks does not compile.
template <std::size_t kMember>
constexpr std::size_t At = kMember;

// Exactly length / 2 units; a null buffer reads as empty, whatever its length.
std::u16string_view CountedText(const CountedString& s) {
  return s.buffer ? std::u16string_view(s.buffer, s.length / 2) : std::u16string_view();
}

// The socket record uses a text only when its buffer and its length say so;
// it is read up to its NUL.
std::u16string_view FieldIfCounted(const CountedString& s) {
  return s.buffer && s.length ? Utf16View(s.buffer) : std::u16string_view();
}

// The module is asked with the path read up to its NUL, whatever its length
// says; `read` is that text when the caller has it already.
std::u16string_view ProcessGuid(LogBuildContext& context, std::u16string_view read, std::uint32_t process_id,
                                LogRecord& log) {
  const std::size_t n = context.guids.QueryProcessGuidInto(read, process_id, log.guid);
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
      // FieldIfCounted read the path up to its NUL, unless its length was 0.
      const std::u16string_view read = record->process_path.length ? path : Utf16View(record->process_path.buffer);
      guid = ProcessGuid(context, read, record->process_id, log);
    }
    const bool ipv6 = record->family != 0;

    log.Begin(kSocketLayout, &WriteDeclaredRecord<kSocketLayout>);
    log.SetVerbatim(At<kSocketLayout.Index("addr_type")>, ipv6 ? "IPV6" : "IPV4");
    log.SetStringArray(At<kSocketLayout.Index("business")>, kBusiness, 1, kBusinessWritten);
    log.SetVerbatim(At<kSocketLayout.Index("collectpoint")>, "as.dc.network.socket");
    log.SetUtf16(At<kSocketLayout.Index("command")>, FieldIfCounted(record->command_line));
    if (ipv6) {
      log.SetUtf16(At<kSocketLayout.Index("dipv6")>, remote.first);
      log.SetUtf16(At<kSocketLayout.Index("sipv6")>, local.first);
    } else {
      log.SetUtf16(At<kSocketLayout.Index("dip")>, remote.first);
      log.SetUtf16(At<kSocketLayout.Index("sip")>, local.first);
    }
    log.SetUtf16(At<kSocketLayout.Index("dport")>, remote.second);
    log.SetVerbatim(At<kSocketLayout.Index("pid")>, pid);
    log.SetUtf16(At<kSocketLayout.Index("process_guid")>, guid);
    log.SetUtf16(At<kSocketLayout.Index("process_md5")>, FieldIfCounted(record->process_md5));
    log.SetUtf16(At<kSocketLayout.Index("process_name")>, FileNamePart(path));
    log.SetUtf16(At<kSocketLayout.Index("process_path")>, path);
    log.SetVerbatim(At<kSocketLayout.Index("proto")>, record->protocol != 0 ? "UDP" : "TCP");
    log.SetUtf16(At<kSocketLayout.Index("sport")>, local.second);
    log.SetVerbatim(At<kSocketLayout.Index("time")>, std::string_view(log.time_text, kLogTimeTextSize));
    log.SetUtf16(At<kSocketLayout.Index("user")>, context.UserName());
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
      guid = ProcessGuid(context, path, record->process_id, log);
    }

    log.Begin(kDnsLayout, &WriteDeclaredRecord<kDnsLayout>);
    log.SetStringArray(At<kDnsLayout.Index("business")>, kBusiness, 1, kBusinessWritten);
    log.SetVerbatim(At<kDnsLayout.Index("collectpoint")>, "as.dc.network.dns");
    log.SetUtf16(At<kDnsLayout.Index("command")>, Utf16View(record->command_line.buffer));
    log.SetVerbatim(At<kDnsLayout.Index("dns_log_flag")>, "LPCDNS");
    log.SetUtf16(At<kDnsLayout.Index("dnstype")>, parts.type);
    log.SetUtf16(At<kDnsLayout.Index("host")>, parts.host);
    log.SetVerbatim(At<kDnsLayout.Index("host_md5")>, std::string_view(log.host_md5, 32));
    log.SetVerbatim(At<kDnsLayout.Index("pid")>, pid);
    log.SetUtf16(At<kDnsLayout.Index("process_guid")>, guid);
    log.SetUtf16(At<kDnsLayout.Index("process_md5")>, Utf16View(record->process_md5.buffer));
    log.SetUtf16(At<kDnsLayout.Index("process_name")>, FileNamePart(path));
    log.SetUtf16(At<kDnsLayout.Index("process_path")>, path);
    log.SetVerbatim(At<kDnsLayout.Index("time")>, std::string_view(log.time_text, kLogTimeTextSize));
    log.SetUtf16(At<kDnsLayout.Index("user")>, context.UserName());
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
