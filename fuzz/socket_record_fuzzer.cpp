// Socket record fields -> BuildSocketLog -> the report envelope.
// Input layout: see record_input.h. Fields in order: local endpoint, remote
// endpoint, process MD5, process path, command line. Flags:
//   bits 0-1  record size 56, 60, 55 (rejected) or 64
//   bit 2     version 0 (rejected)
//   bit 3     UDP          bit 4  IPv6
//   bit 5     whitelist the remote address before building
//   bit 6     the GUID provider throws
//   bit 7     the whitelisted ports include the remote port (else another one)
#include <cstddef>
#include <cstdint>

#include "records/record_builders.h"
#include "records/record_text.h"
#include "record_input.h"
#include "threading/locker_std.h"
#include "whitelist/parse_address.h"
#include "whitelist/whitelist_match.h"

using namespace halden;
using halden::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RecordInput input(data, size);
  const std::uint16_t flags = input.flags();
  static constexpr std::uint32_t kSizes[] = {kSocketRecordSize, kSocketRecordSizeWithPid,
                                             kSocketRecordSize - 1, kSocketRecordSizeWithPid + 4};
  fuzz::FuzzText local = input.NextText();
  fuzz::FuzzText remote = input.NextText();
  fuzz::FuzzText md5 = input.NextText();
  fuzz::FuzzText path = input.NextText();
  fuzz::FuzzText command = input.NextText();

  SocketRecord record{};
  record.size = kSizes[flags & 3];
  record.version = (flags & 4) ? 0 : 1;
  record.protocol = (flags & 8) ? 17 : 0;
  record.family = (flags & 16) ? 23 : 0;
  record.local_endpoint = local.counted;
  record.remote_endpoint = remote.counted;
  record.process_md5 = md5.counted;
  record.process_path = path.counted;
  record.command_line = command.counted;
  record.process_id = input.process_id();

  fuzz::BuilderWorld world((flags & 64) != 0);
  IpMaps& ip = world.ip;
  const fuzz::FuzzGuids& guids = world.guids;
  LogBuildContext& context = world.context;

  // The whitelist sees the remote endpoint as its length counts it.
  bool whitelisted = false;
  if (flags & 32) {
    const std::u16string counted = remote.CountedUnits();
    const std::size_t colon = counted.rfind(u':');
    if (colon != std::u16string::npos && colon != 0 && colon + 1 < counted.size()) {
      const std::u16string address = counted.substr(0, colon);
      const std::u16string port = counted.substr(colon + 1);
      const PortSet ports{(flags & 128) ? port : port + u"x"};
      if (record.family == 0) {
        ip.v4.emplace(address, ports);
        whitelisted = (flags & 128) != 0;
      } else if (const auto parsed = ParseAddress(kAddressFamilyIpv6, StripBrackets(address))) {
        ip.v6.emplace(parsed->AsIpv6(), ports);
        whitelisted = (flags & 128) != 0;
      }
    }
  }

  const bool valid = record.size >= kSocketRecordSize && record.version != 0;
  Json::Value out("untouched");
  bool report = true;
  const bool ok = BuildSocketLog(context, &record, out, &report);

  Check(ok == valid, "only invalid records are rejected");
  const bool with_pid = record.size >= kSocketRecordSizeWithPid;
  const bool expect_report = valid && !whitelisted && !(with_pid && guids.fail);
  Check(report == expect_report, "report flag");
  Check(guids.calls == ((valid && !whitelisted && with_pid) ? 1 : 0), "one GUID query per log with a pid");
  if (!report) {
    Check(out == Json::Value("untouched"), "an unreported record leaves the output alone");
    return 0;
  }

  fuzz::CheckMembers(out, {"collectpoint", "business", "time", "user", "process_path",
                           "process_name", "command", "process_md5", "proto", "sip", "dip",
                           "sipv6", "dipv6", "addr_type", "sport", "dport", "pid",
                           "process_guid"});
  Check(out["collectpoint"] == "as.dc.network.socket", "collectpoint");
  Check(out["proto"] == (record.protocol ? "UDP" : "TCP"), "proto");
  Check(out["addr_type"] == (record.family ? "IPV6" : "IPV4"), "addr_type");
  Check(out[record.family ? "sip" : "sipv6"] == "" && out[record.family ? "dip" : "dipv6"] == "",
        "only the family's address members are filled");

  // A text is used only when its buffer and its length say so, then up to its NUL.
  const auto field = [](const fuzz::FuzzText& t) {
    return t.counted.buffer && t.counted.length ? Utf16ToUtf8(t.UpToNul()) : std::string();
  };
  Check(out["process_path"].asString() == field(path), "process_path");
  Check(out["command"].asString() == field(command), "command");
  Check(out["process_md5"].asString() == field(md5), "process_md5");
  const std::string path_text = out["process_path"].asString();
  const std::string name = out["process_name"].asString();
  Check(name.size() <= path_text.size() &&
            path_text.compare(path_text.size() - name.size(), name.size(), name) == 0,
        "process_name is a tail of process_path");

  // Each endpoint is read up to its NUL and put back together from its parts.
  const auto check_endpoint = [&](const fuzz::FuzzText& t, const char* address_member,
                                  const char* port_member) {
    const std::string address = out[address_member].asString();
    const std::string port = out[port_member].asString();
    const std::u16string text = t.UpToNul();
    if (!t.counted.buffer || text.find(u':') == std::u16string::npos) {
      Check(address.empty() && port.empty(), "no colon, no endpoint");
    } else if (text == u"::") {
      Check(address == "::" && port.empty(), "\"::\" alone is an address");
    } else {
      Check(address + ":" + port == Utf16ToUtf8(text), "endpoint splits at a colon");
      Check(port.find(':') == std::string::npos, "the port follows the last colon");
    }
  };
  check_endpoint(local, record.family ? "sipv6" : "sip", "sport");
  check_endpoint(remote, record.family ? "dipv6" : "dip", "dport");

  if (with_pid) {
    Check(out["pid"] == std::to_string(record.process_id), "pid");
    Check(out["process_guid"] ==
              Utf16ToUtf8(u"{" + path.UpToNul().substr(0, 8) + u"}"),
          "process_guid from the provider");
  } else {
    Check(out["pid"] == "" && out["process_guid"] == "", "no pid, no GUID");
  }

  fuzz::CheckEnvelope(out, kReportTypeSocket);
  LogRecord flat;
  bool flat_report = false;
  BuildSocketLog(context, &record, flat, &flat_report);
  Check(flat_report, "the flat record is reported too");
  fuzz::CheckDirectEnvelope(flat, out, kReportTypeSocket);
  return 0;
}
