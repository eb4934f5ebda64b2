#pragma once
// The floors the benchmarks compare the plug-in with: the same log records
// built straight from UTF-8 texts as Json::Value, wrapped in the envelope and
// serialised with the styled writer, nothing else.
#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <string>

namespace halden::bench {

// The texts of the records the plug-in reports, already in UTF-8: the floor
// starts from them.
struct SocketTexts {
  std::string command = "svchost.exe -k netsvcs";
  std::string dip = "10.0.0.9";
  std::string dport = "444";
  std::string pid = "1234";
  std::string guid = "{GUID-1234}";
  std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
  std::string name = "svchost.exe";
  std::string path = "C:\\Windows\\System32\\svchost.exe";
  std::string sip = "10.0.0.5";
  std::string sport = "49152";
  std::string time = "2024-05-06 07:08:09";
  std::string user;
};

struct DnsTexts {
  std::string command = "app.exe --sync";
  std::string type = "A";
  std::string host = "mail.example.org";
  std::string host_md5 = "34D8ABBF2573C2E9C2F1305DE52746B5";
  std::string pid = "4321";
  std::string guid = "{GUID-4321}";
  std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
  std::string name = "app.exe";
  std::string path = "C:\\Program Files\\App\\app.exe";
  std::string time = "2024-05-06 07:08:09";
  std::string user;
};

inline std::size_t StyledEnvelope(const Json::Value& record, const char* module) {
  Json::Value envelope(Json::objectValue);
  envelope["module"] = module;
  envelope["logdata"].append(record);
  envelope["version"] = "2.0";
  Json::StyledWriter writer;
  return writer.write(envelope).size();
}

inline std::size_t SocketFloor(const SocketTexts& t) {
  Json::Value log;
  log["collectpoint"] = "as.dc.network.socket";
  log["business"].append("edr");
  log["time"] = t.time;
  log["user"] = t.user;
  log["process_path"] = t.path;
  log["process_name"] = t.name;
  log["command"] = t.command;
  log["process_md5"] = t.md5;
  log["proto"] = "TCP";
  log["sipv6"] = "";
  log["dipv6"] = "";
  log["addr_type"] = "IPV4";
  log["sip"] = t.sip;
  log["dip"] = t.dip;
  log["sport"] = t.sport;
  log["dport"] = t.dport;
  log["pid"] = t.pid;
  log["process_guid"] = t.guid;
  return StyledEnvelope(log, "network_socket");
}

inline std::size_t DnsFloor(const DnsTexts& t) {
  Json::Value log;
  log["collectpoint"] = "as.dc.network.dns";
  log["business"].append("edr");
  log["time"] = t.time;
  log["user"] = t.user;
  log["process_md5"] = t.md5;
  log["process_path"] = t.path;
  log["process_name"] = t.name;
  log["command"] = t.command;
  log["dns_log_flag"] = "LPCDNS";
  log["dnstype"] = t.type;
  log["host"] = t.host;
  log["host_md5"] = t.host_md5;
  log["pid"] = t.pid;
  log["process_guid"] = t.guid;
  return StyledEnvelope(log, "network_dns");
}

}  // namespace halden::bench
