#pragma once
// Builds action records whose texts stay alive with the builder, the way the
// agent's network monitor lays them out (each buffer NUL-terminated).
#include <cstdint>
#include <deque>
#include <string>

#include "records/action_records.h"

namespace halden::testing {

class TextStore {
 public:
  // A counted string over a copy of text; length in bytes, NUL after the text.
  CountedString Counted(const std::u16string& text) {
    const std::u16string& kept = texts_.emplace_back(text);
    return CountedString{static_cast<std::uint16_t>(kept.size() * 2),
                         static_cast<std::uint16_t>(kept.size() * 2 + 2), kept.c_str()};
  }
  static CountedString Null(std::uint16_t length = 0) { return CountedString{length, 0, nullptr}; }

 private:
  std::deque<std::u16string> texts_;
};

struct SocketAction {
  std::uint32_t size = kSocketRecordSizeWithPid;
  std::uint32_t version = 1;
  std::uint32_t protocol = 0;
  std::uint32_t family = 0;
  std::u16string local = u"10.0.0.5:49152";
  std::u16string remote = u"10.0.0.9:443";
  std::u16string md5 = u"D41D8CD98F00B204E9800998ECF8427E";
  std::u16string path = u"C:\\Windows\\System32\\svchost.exe";
  std::u16string command = u"svchost.exe -k netsvcs";
  std::uint32_t pid = 1234;

  SocketRecord Build(TextStore& store) const {
    SocketRecord r{};
    r.size = size;
    r.version = version;
    r.protocol = protocol;
    r.family = family;
    r.local_endpoint = store.Counted(local);
    r.remote_endpoint = store.Counted(remote);
    r.process_md5 = store.Counted(md5);
    r.process_path = store.Counted(path);
    r.command_line = store.Counted(command);
    r.process_id = pid;
    return r;
  }
};

struct DnsAction {
  std::uint32_t size = kDnsRecordSizeWithPid;
  std::uint32_t version = 1;
  std::u16string md5 = u"D41D8CD98F00B204E9800998ECF8427E";
  std::u16string path = u"C:\\Program Files\\App\\app.exe";
  std::u16string command = u"app.exe --sync";
  std::u16string dns_log = u"LPCDNS|A|mail.example.org.";
  std::uint32_t pid = 4321;

  DnsRecord Build(TextStore& store) const {
    DnsRecord r{};
    r.size = size;
    r.version = version;
    r.process_md5 = store.Counted(md5);
    r.process_path = store.Counted(path);
    r.command_line = store.Counted(command);
    r.dns_log = store.Counted(dns_log);
    r.process_id = pid;
    return r;
  }
};

// A socket action to the remote endpoint, with the builder's other defaults.
inline SocketRecord SocketTo(TextStore& store, const std::u16string& remote) {
  SocketAction action;
  action.remote = remote;
  return action.Build(store);
}

}  // namespace halden::testing
