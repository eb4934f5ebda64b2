// DNS log text and process fields -> BuildDnsLog -> the report envelope.
// Input layout: see record_input.h. Fields in order: process MD5, process
// path, command line, DNS log text. Flags:
//   bits 0-1  record size 40, 44, 39 (rejected) or 48
//   bit 2     version 0 (rejected)
//   bit 4     whitelist "*" + the host's last dotted label
//   bit 5     whitelist the host exactly
//   bit 6     the GUID provider throws
//   bit 7     the whitelisted entries allow every port (else only "53")
#include <cstddef>
#include <cstdint>

#include "records/record_builders.h"
#include "records/record_text.h"
#include "record_input.h"
#include "threading/locker_std.h"

using namespace halden;
using halden::fuzz::Check;

namespace {

bool IsUpperHex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RecordInput input(data, size);
  const std::uint16_t flags = input.flags();
  static constexpr std::uint32_t kSizes[] = {kDnsRecordSize, kDnsRecordSizeWithPid,
                                             kDnsRecordSize - 1, kDnsRecordSizeWithPid + 4};
  fuzz::FuzzText md5 = input.NextText();
  fuzz::FuzzText path = input.NextText();
  fuzz::FuzzText command = input.NextText();
  fuzz::FuzzText dns_log = input.NextText();

  DnsRecord record{};
  record.size = kSizes[flags & 3];
  record.version = (flags & 4) ? 0 : 1;
  record.process_md5 = md5.counted;
  record.process_path = path.counted;
  record.command_line = command.counted;
  record.dns_log = dns_log.counted;
  record.process_id = input.process_id();

  fuzz::BuilderWorld world((flags & 64) != 0);
  CachingDomainMaps& domains = world.domains;
  const fuzz::FuzzGuids& guids = world.guids;
  LogBuildContext& context = world.context;

  // The DNS log is read by its length, not up to a NUL.
  const DnsLogParts parts = ParseDnsLog(dns_log.CountedUnits());
  const PortSet ports = (flags & 128) ? PortSet{u"*"} : PortSet{u"53"};
  bool listed = false;
  if (parts.recognised && (flags & 32)) {
    domains.exact.emplace(parts.host, ports);
    listed = true;
  }
  const std::size_t dot = parts.host.rfind(u'.');
  if (parts.recognised && (flags & 16) && dot != std::u16string::npos) {
    domains.wildcard.emplace(u"*" + parts.host.substr(dot), ports);
    listed = true;
  }
  // The builder asks with no port, which only "*" allows.
  const bool whitelisted = listed && (flags & 128) != 0;

  const bool valid = record.size >= kDnsRecordSize && record.version != 0;
  Json::Value out("untouched");
  bool report = true;
  const bool ok = BuildDnsLog(context, &record, out, &report);

  Check(ok == (valid && parts.recognised), "rejected: invalid or unrecognised");
  const bool with_pid = record.size >= kDnsRecordSizeWithPid;
  const bool built = ok && !whitelisted;
  Check(report == (built && !(with_pid && guids.fail)), "report flag");
  Check(guids.calls == ((built && with_pid) ? 1 : 0), "one GUID query per log with a pid");
  if (!report) {
    Check(out == Json::Value("untouched"), "an unreported record leaves the output alone");
    return 0;
  }

  fuzz::CheckMembers(out, {"collectpoint", "business", "time", "user", "process_md5",
                           "process_path", "process_name", "command", "dns_log_flag", "dnstype",
                           "host", "host_md5", "pid", "process_guid"});
  Check(out["collectpoint"] == "as.dc.network.dns", "collectpoint");
  Check(out["dns_log_flag"] == "LPCDNS", "dns_log_flag");
  // Process fields are read up to their NUL, whatever their length says.
  Check(out["process_md5"].asString() == Utf16ToUtf8(md5.UpToNul()), "process_md5");
  Check(out["process_path"].asString() == Utf16ToUtf8(path.UpToNul()), "process_path");
  Check(out["command"].asString() == Utf16ToUtf8(command.UpToNul()), "command");

  const std::string host = out["host"].asString();
  Check(host == Utf16ToUtf8(parts.host), "host");
  Check(host.empty() || host.back() != '.', "no trailing dot on the host");
  Check(out["dnstype"].asString().find('|') == std::string::npos, "type ends at the bar");
  const std::string digest = out["host_md5"].asString();
  Check(digest.size() == 32 && IsUpperHex(digest), "host_md5 is 32 upper-case hex digits");
  Check(digest == HostDigest(parts.host), "host_md5 of the host");

  if (with_pid) {
    Check(out["pid"] == std::to_string(record.process_id), "pid");
    Check(out["process_guid"] == Utf16ToUtf8(u"{" + path.UpToNul().substr(0, 8) + u"}"),
          "process_guid from the provider");
  } else {
    Check(out["pid"] == "" && out["process_guid"] == "", "no pid, no GUID");
  }

  fuzz::CheckEnvelope(out, kReportTypeDns);
  LogRecord flat;
  bool flat_report = false;
  BuildDnsLog(context, &record, flat, &flat_report);
  Check(flat_report, "the flat record is reported too");
  fuzz::CheckDirectEnvelope(flat, out, kReportTypeDns);
  return 0;
}
