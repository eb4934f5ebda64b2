#pragma once
// The agent's action records: the binary interface between its network
// monitor and the plug-in. The layouts are those of a 32-bit process.
#include <cstddef>
#include <cstdint>

namespace halden {

// The Windows kernel's counted Unicode string.
struct CountedString {
  std::uint16_t length;    // bytes, without a terminator
  std::uint16_t capacity;  // never read
  const char16_t* buffer;  // may be null
};

struct SocketRecord {
  std::uint32_t size;  // 56, or 60 with the process id
  std::uint32_t version;
  std::uint32_t protocol;  // 0 TCP, otherwise UDP
  std::uint32_t family;    // 0 IPv4, otherwise IPv6
  CountedString local_endpoint;
  CountedString remote_endpoint;
  CountedString process_md5;
  CountedString process_path;
  CountedString command_line;
  std::uint32_t process_id;  // only when size >= 60
};

struct DnsRecord {
  std::uint32_t size;  // 40, or 44 with the process id
  std::uint32_t version;
  CountedString process_md5;
  CountedString process_path;
  CountedString command_line;
  CountedString dns_log;
  std::uint32_t process_id;  // only when size >= 44
};

constexpr std::uint32_t kSocketRecordSize = 56;
constexpr std::uint32_t kSocketRecordSizeWithPid = 60;
constexpr std::uint32_t kDnsRecordSize = 40;
constexpr std::uint32_t kDnsRecordSizeWithPid = 44;

// The natively built fuzzers and tests use the same fields with wider pointers;
// only the 32-bit build has to match the agent byte for byte.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CountedString) == 8, "counted string layout");
static_assert(offsetof(CountedString, capacity) == 2 && offsetof(CountedString, buffer) == 4,
              "counted string layout");
static_assert(offsetof(SocketRecord, version) == 4, "socket record layout");
static_assert(offsetof(SocketRecord, protocol) == 8, "socket record layout");
static_assert(offsetof(SocketRecord, family) == 12, "socket record layout");
static_assert(offsetof(SocketRecord, local_endpoint) == 16, "socket record layout");
static_assert(offsetof(SocketRecord, remote_endpoint) == 24, "socket record layout");
static_assert(offsetof(SocketRecord, process_md5) == 32, "socket record layout");
static_assert(offsetof(SocketRecord, process_path) == 40, "socket record layout");
static_assert(offsetof(SocketRecord, command_line) == 48, "socket record layout");
static_assert(offsetof(SocketRecord, process_id) == 56, "socket record layout");
static_assert(sizeof(SocketRecord) == kSocketRecordSizeWithPid, "socket record layout");
static_assert(offsetof(DnsRecord, version) == 4, "DNS record layout");
static_assert(offsetof(DnsRecord, process_md5) == 8, "DNS record layout");
static_assert(offsetof(DnsRecord, process_path) == 16, "DNS record layout");
static_assert(offsetof(DnsRecord, command_line) == 24, "DNS record layout");
static_assert(offsetof(DnsRecord, dns_log) == 32, "DNS record layout");
static_assert(offsetof(DnsRecord, process_id) == 40, "DNS record layout");
static_assert(sizeof(DnsRecord) == kDnsRecordSizeWithPid, "DNS record layout");
#endif

enum class ActionKind { kUnknown, kSocket, kDns };

// The leading field is both the record's size and the action code.
inline ActionKind ClassifyAction(std::uint32_t leading_field) {
  switch (leading_field) {
    case kSocketRecordSize:
    case kSocketRecordSizeWithPid:
      return ActionKind::kSocket;
    case kDnsRecordSize:
    case kDnsRecordSizeWithPid:
      return ActionKind::kDns;
    default:
      return ActionKind::kUnknown;
  }
}

// The builders' first checks; each failure writes its ERROR line.
bool ValidateSocketRecord(const SocketRecord* record);
bool ValidateDnsRecord(const DnsRecord* record);

}  // namespace halden
