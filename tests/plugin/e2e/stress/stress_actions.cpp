#include "stress_actions.h"

#include <set>

#include <json/reader.h>
#include <json/value.h>

#include "common/text.h"

namespace halden::testing::stress {

const char* const kKindNames[kKinds] = {"always socket", "never socket", "toggled socket",
                                        "always host",   "never host",   "toggled host",
                                        "broken host",   "probe socket", "probe host"};

bool IsSocket(int kind) {
  return kind == kAlwaysSocket || kind == kNeverSocket || kind == kToggledSocket || kind == kProbeSocket;
}

const char kListA[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.9.9.1"}, {"ip": "10.9.9.3"}]},
  "internet_domain": {"white_list": [{"domain": "always.example"}, {"domain": "*.toggled.example"}]}})";
const char kListB[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.9.9.1"}]},
  "internet_domain": {"white_list": [{"domain": "always.example"}]}})";

const char kSocketProbeCommand[] = "stress-probe-socket";
const char kDnsProbeCommand[] = "stress-probe-dns";

Actions::Actions() {
  const std::u16string socket_probe = AsciiToUtf16(kSocketProbeCommand);
  const std::u16string dns_probe = AsciiToUtf16(kDnsProbeCommand);
  const struct {
    Kind kind;
    std::u16string target;  // the remote endpoint, or the DNS log text
    std::u16string command;
  } rows[] = {
      {kAlwaysSocket, u"10.9.9.1:443", u"svchost.exe -k netsvcs"},
      {kNeverSocket, u"10.9.9.2:443", u"svchost.exe -k netsvcs"},
      {kToggledSocket, u"10.9.9.3:443", u"svchost.exe -k netsvcs"},
      {kProbeSocket, u"10.9.9.3:443", socket_probe},
      {kAlwaysHost, u"LPCDNS|A|always.example.", u"app.exe --sync"},
      {kNeverHost, u"LPCDNS|A|never.example.", u"app.exe --sync"},
      {kToggledHost, u"LPCDNS|A|www.toggled.example.", u"app.exe --sync"},
      {kBrokenHost, u"LPCDNS broken", u"app.exe --sync"},
      {kProbeHost, u"LPCDNS|A|probe.toggled.example.", dns_probe},
  };
  for (const auto& row : rows) {
    if (IsSocket(row.kind)) {
      SocketAction a;
      a.remote = row.target;
      a.command = row.command;
      socket_[row.kind] = a.Build(store_);
    } else {
      DnsAction a;
      a.dns_log = row.target;
      a.command = row.command;
      dns_[row.kind] = a.Build(store_);
    }
  }
}

const void* Actions::Record(int kind) const {
  return IsSocket(kind) ? static_cast<const void*>(&socket_[kind]) : &dns_[kind];
}

namespace {

// The item's kind from its content, or kKinds when it is none of ours.
int KindOfContent(const Json::Value& log) {
  if (log.isMember("dip")) {
    const std::string dip = log["dip"].asString();
    if (dip == "10.9.9.1") return kAlwaysSocket;
    if (dip == "10.9.9.2") return kNeverSocket;
    if (dip == "10.9.9.3") return log["command"].asString() == kSocketProbeCommand ? kProbeSocket : kToggledSocket;
    return kKinds;
  }
  const std::string host = log["host"].asString();
  if (host == "always.example") return kAlwaysHost;
  if (host == "never.example") return kNeverHost;
  if (host == "www.toggled.example") return kToggledHost;
  if (host == "probe.toggled.example") return kProbeHost;
  return kKinds;
}

const std::set<std::string> kSocketMembers = {
    "addr_type", "business",     "collectpoint", "command",      "dip",        "dipv6",
    "dport",     "pid",          "process_guid", "process_md5",  "process_name", "process_path",
    "proto",     "sip",          "sipv6",        "sport",        "time",       "user"};
const std::set<std::string> kDnsMembers = {
    "business", "collectpoint", "command",     "dns_log_flag", "dnstype",      "host",        "host_md5",
    "pid",      "process_guid", "process_md5", "process_name", "process_path", "time",        "user"};

std::set<std::string> MemberNames(const Json::Value& object) {
  const auto names = object.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

// Checks one recorded item whole and gives its kind (kKinds when it is broken).
int CheckedKind(const doubles::AscoreSubmitted& item, std::string* problem) {
  if (item.attributes.size() != 6 || item.attributes[5].kind != "data") {
    *problem = "an item without its six attributes";
    return kKinds;
  }
  const std::string& data = item.attributes[5].text;
  if (data.empty() || data.back() != '\0') {
    *problem = "content without its terminating zero";
    return kKinds;
  }
  Json::Value envelope;
  Json::Reader reader;
  if (!reader.parse(data.substr(0, data.size() - 1), envelope, false) || !envelope.isObject()) {
    *problem = "content that does not parse: " + data;
    return kKinds;
  }
  if (MemberNames(envelope) != std::set<std::string>{"logdata", "module", "version"} ||
      !envelope["logdata"].isArray() || envelope["logdata"].size() != 1) {
    *problem = "an envelope of the wrong shape: " + data;
    return kKinds;
  }
  const Json::Value& log = envelope["logdata"][0];
  const bool socket = envelope["module"].asString() == "network_socket";
  if (item.attributes[0].text != envelope["module"].asString()) {
    *problem = "a type attribute that is not the content's module: " + data;
    return kKinds;
  }
  if (!log.isObject() || MemberNames(log) != (socket ? kSocketMembers : kDnsMembers)) {
    *problem = "a record without exactly the members of its kind: " + data;
    return kKinds;
  }
  const int kind = KindOfContent(log);
  if (kind == kKinds || IsSocket(kind) != socket) {
    *problem = "a record of no action sent: " + data;
    return kKinds;
  }
  return kind;
}

}  // namespace

RecordedItems CountItems(const doubles::AscoreRecording& recording) {
  RecordedItems items;
  for (const auto& item : recording.submitted) {
    std::string problem;
    const int kind = CheckedKind(item, &problem);
    ++items.per_kind[kind];
    if (kind == kKinds && items.problems.size() < 3) items.problems.push_back(problem);
  }
  return items;
}

}  // namespace halden::testing::stress
