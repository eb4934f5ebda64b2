#pragma once
// What the benchmarks compare the plug-in with, from the same agent record,
// with the same whitelist test under the same kind of lock, the same clock,
// the same GUID query and the same MD5:
// - the limit: a minimal direct writer of the same envelope bytes into a
//   buffer the caller keeps, straight-line per record kind: every member
//   name is part of a literal, only the variable texts are escaped (plain
//   runs four units at a time), nothing is sorted, checked or allocated. No
//   product code would be this bare; it bounds what one action can cost.
//   It is built with the shipped DLL's hardening flags (bench/CMakeLists.txt).
// - the frugal jsoncpp path: what a careful jsoncpp user would write: static
//   member names, the record built in place inside the envelope, one
//   StyledWriter pass.
#include <json/value.h>
#include <json/writer.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_table.h"
#include "common/clock.h"
#include "common/md5.h"
#include "common/text.h"
#include "records/action_records.h"
#include "records/guid_request.h"
#include "records/record_text.h"
#include "threading/locker.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"
#include "whitelist/whitelist_check.h"
#include "whitelist/whitelist_lists.h"
#include "whitelist/whitelist_types.h"

namespace halden::bench {

using GuidInto = std::size_t (*)(std::u16string_view path, std::uint32_t pid,
                                 char16_t (&out)[kGuidReplyUnits]);

// The limit and the frugal path test the whitelist as the product does: the
// floor is about writing the bytes, not about a cheaper whitelist.
struct FloorContext {
  IWhitelistCheck& whitelist;
  std::u16string_view user;
  const IClock& clock;
  GuidInto guid;
};

// The bench's whitelist: one IP entry and one wildcard, so that the reported
// actions pass through a whitelist test that fails.
inline void LoadBenchWhitelist(WhitelistLists& lists) {
  IpMaps ip;
  ApplyIpList(WhitelistList{{u"10.0.0.9", PortSet{u"443"}}}, ip);
  lists.ReplaceIpList(std::move(ip));
  DomainMaps domains;
  ApplyDomainList(WhitelistList{{u"*.listed.example", PortSet{u"*"}}}, domains);
  lists.ReplaceDomainList(std::move(domains));
}

inline bool IpWhitelisted(FloorContext& c, const SocketRecord& r) {
  const std::u16string_view remote(r.remote_endpoint.buffer, r.remote_endpoint.length / 2);
  const std::size_t colon = remote.rfind(u':');
  return colon != std::u16string_view::npos && colon > 0 && colon + 1 < remote.size() &&
         c.whitelist.IpWhitelisted(remote.substr(0, colon), remote.substr(colon + 1), r.family != 0);
}

// Bytes the limit may write for a record whose texts hold `units` UTF-16 units.
inline std::size_t LimitBufferBytes(std::size_t units) { return 6 * units + 2048; }

namespace limit {

inline char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* Hex(char* p, unsigned x) {
  static constexpr char kHex[] = "0123456789abcdef";
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(x >> 12) & 0xF];
  p[3] = kHex[(x >> 8) & 0xF];
  p[4] = kHex[(x >> 4) & 0xF];
  p[5] = kHex[x & 0xF];
  return p + 6;
}

// One unit (or a surrogate pair) as the styled writer escapes its UTF-8 form.
inline char* Unit(char* p, const char16_t*& q, const char16_t* e) {
  const unsigned c = *q++;
  if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
    *p++ = static_cast<char>(c);
  } else if (c == '"' || c == '\\') {
    *p++ = '\\';
    *p++ = static_cast<char>(c);
  } else if (c < 0x20) {
    const char* shortcut = c == '\b' ? "b" : c == '\f' ? "f" : c == '\n' ? "n" : c == '\r' ? "r" : c == '\t' ? "t" : nullptr;
    if (shortcut) {
      *p++ = '\\';
      *p++ = *shortcut;
    } else {
      p = Hex(p, c);
    }
  } else if (c >= 0xD800 && c <= 0xDBFF && q != e && *q >= 0xDC00 && *q <= 0xDFFF) {
    p = Hex(p, c);
    p = Hex(p, *q++);
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    p = Hex(p, 0xFFFD);
  } else {
    p = Hex(p, c);
  }
  return p;
}

// True when every 16-bit lane of x is printable ASCII other than '"' and
// '\\': below 0x80, at least 0x20 (adding 0x60 sets each lane's bit 7), and
// no lane zero after an exclusive or with either character.
template <class W>
inline bool PlainUnits(W x) {
  constexpr W kOnes = static_cast<W>(~W(0)) / 0xFFFF;
  constexpr W kBit7 = kOnes * 0x80;
  if (x & (kOnes * 0xFF80)) return false;
  if (((x + kOnes * 0x60) & kBit7) != kBit7) return false;
  const W quote = x ^ (kOnes * '"');
  const W backslash = x ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kBit7 ? false : true;
}

// A string's content as the styled writer escapes its UTF-8 form: printable
// ASCII four units at a time (one 64-bit word, or two 32-bit ones), the rest
// one unit at a time.
inline char* Text(char* p, std::u16string_view s) {
  const char16_t* q = s.data();
  const char16_t* const e = q + s.size();
  while (e - q >= 4) {
    std::uint32_t bytes;
    if constexpr (sizeof(std::size_t) == 8) {
      std::uint64_t x;
      std::memcpy(&x, q, 8);
      if (!PlainUnits(x)) {
        p = Unit(p, q, e);
        continue;
      }
      const std::uint64_t pairs = x | (x >> 8);
      bytes = static_cast<std::uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
    } else {
      std::uint32_t a, b;
      std::memcpy(&a, q, 4);
      std::memcpy(&b, q + 2, 4);
      if (!PlainUnits(a) || !PlainUnits(b)) {
        p = Unit(p, q, e);
        continue;
      }
      bytes = ((a | (a >> 8)) & 0xFFFF) | (((b | (b >> 8)) & 0xFFFF) << 16);
    }
    std::memcpy(p, &bytes, 4);
    p += 4;
    q += 4;
  }
  while (q != e) p = Unit(p, q, e);
  return p;
}

inline char* Two(char* p, int v) {
  p[0] = static_cast<char>('0' + (v / 10) % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

inline char* Time(char* p, const IClock& clock) {
  const LocalTime t = clock.Now();
  p = Two(Two(p, t.year / 100), t.year % 100);
  *p++ = '-';
  p = Two(p, t.month);
  *p++ = '-';
  p = Two(p, t.day);
  *p++ = ' ';
  p = Two(p, t.hour);
  *p++ = ':';
  p = Two(p, t.minute);
  *p++ = ':';
  return Two(p, t.second);
}

inline char* Decimal(char* p, std::uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

inline std::u16string_view Counted(const CountedString& s) {
  return s.buffer && s.length ? Utf16View(s.buffer) : std::u16string_view();
}

}  // namespace limit

// The socket envelope into out; 0 when the remote endpoint is whitelisted.
inline std::size_t LimitSocket(FloorContext& c, const SocketRecord& r, char* out) {
  using namespace limit;
  if (IpWhitelisted(c, r)) return 0;
  const std::u16string_view path = Counted(r.process_path);
  const auto local = SplitEndpointView(Utf16View(r.local_endpoint.buffer));
  const auto remote = SplitEndpointView(Utf16View(r.remote_endpoint.buffer));
  char16_t guid[kGuidReplyUnits];
  // The path as read up to its NUL is the one the GUID query takes: read once.
  const std::size_t guid_units =
      c.guid(r.process_path.length ? path : Utf16View(r.process_path.buffer), r.process_id, guid);
  const bool v6 = r.family != 0;
  char* p = out;
  p = Put(p, "{\n   \"logdata\" : [\n      {\n         \"addr_type\" : \"");
  p = Put(p, v6 ? "IPV6" : "IPV4");
  p = Put(p, "\",\n         \"business\" : [ \"edr\" ],\n         \"collectpoint\" : \"as.dc.network.socket\",\n         \"command\" : \"");
  p = Text(p, Counted(r.command_line));
  p = Put(p, "\",\n         \"dip\" : \"");
  if (!v6) p = Text(p, remote.first);
  p = Put(p, "\",\n         \"dipv6\" : \"");
  if (v6) p = Text(p, remote.first);
  p = Put(p, "\",\n         \"dport\" : \"");
  p = Text(p, remote.second);
  p = Put(p, "\",\n         \"pid\" : \"");
  p = Decimal(p, r.process_id);
  p = Put(p, "\",\n         \"process_guid\" : \"");
  p = Text(p, std::u16string_view(guid, guid_units));
  p = Put(p, "\",\n         \"process_md5\" : \"");
  p = Text(p, Counted(r.process_md5));
  p = Put(p, "\",\n         \"process_name\" : \"");
  p = Text(p, FileNamePart(path));
  p = Put(p, "\",\n         \"process_path\" : \"");
  p = Text(p, path);
  p = Put(p, "\",\n         \"proto\" : \"");
  p = Put(p, r.protocol ? "UDP" : "TCP");
  p = Put(p, "\",\n         \"sip\" : \"");
  if (!v6) p = Text(p, local.first);
  p = Put(p, "\",\n         \"sipv6\" : \"");
  if (v6) p = Text(p, local.first);
  p = Put(p, "\",\n         \"sport\" : \"");
  p = Text(p, local.second);
  p = Put(p, "\",\n         \"time\" : \"");
  p = Time(p, c.clock);
  p = Put(p, "\",\n         \"user\" : \"");
  p = Text(p, c.user);
  p = Put(p, "\"\n      }\n   ],\n   \"module\" : \"network_socket\",\n   \"version\" : \"2.0\"\n}\n");
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

// The DNS envelope into out; 0 when the host is whitelisted.
inline std::size_t LimitDns(FloorContext& c, const DnsRecord& r, char* out) {
  using namespace limit;
  const DnsLogViews parts = ParseDnsLogView(std::u16string_view(r.dns_log.buffer, r.dns_log.length / 2));
  if (c.whitelist.HostWhitelisted(parts.host)) return 0;
  char host_md5[33];
  WriteHostDigest(parts.host, host_md5);
  const std::u16string_view path = Utf16View(r.process_path.buffer);
  char16_t guid[kGuidReplyUnits];
  const std::size_t guid_units = c.guid(path, r.process_id, guid);
  char* p = out;
  p = Put(p, "{\n   \"logdata\" : [\n      {\n         \"business\" : [ \"edr\" ],\n         \"collectpoint\" : \"as.dc.network.dns\",\n         \"command\" : \"");
  p = Text(p, Utf16View(r.command_line.buffer));
  p = Put(p, "\",\n         \"dns_log_flag\" : \"LPCDNS\",\n         \"dnstype\" : \"");
  p = Text(p, parts.type);
  p = Put(p, "\",\n         \"host\" : \"");
  p = Text(p, parts.host);
  p = Put(p, "\",\n         \"host_md5\" : \"");
  p = Put(p, std::string_view(host_md5, 32));
  p = Put(p, "\",\n         \"pid\" : \"");
  p = Decimal(p, r.process_id);
  p = Put(p, "\",\n         \"process_guid\" : \"");
  p = Text(p, std::u16string_view(guid, guid_units));
  p = Put(p, "\",\n         \"process_md5\" : \"");
  p = Text(p, Utf16View(r.process_md5.buffer));
  p = Put(p, "\",\n         \"process_name\" : \"");
  p = Text(p, FileNamePart(path));
  p = Put(p, "\",\n         \"process_path\" : \"");
  p = Text(p, path);
  p = Put(p, "\",\n         \"time\" : \"");
  p = Time(p, c.clock);
  p = Put(p, "\",\n         \"user\" : \"");
  p = Text(p, c.user);
  p = Put(p, "\"\n      }\n   ],\n   \"module\" : \"network_dns\",\n   \"version\" : \"2.0\"\n}\n");
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

// The limit writes the product's bytes, or the comparison means nothing:
// each record's envelope from both, compared byte for byte in this run.
template <class Product, class Limit>
void SameBytesRow(const char* where, Product&& product, Limit&& limit, const SocketRecord& socket,
                  const DnsRecord& dns, const std::vector<SocketRecord>& long_records) {
  std::size_t records = 0, bytes = 0, equal = 0;
  const auto compare = [&](const SocketRecord* s, const DnsRecord* d) {
    std::string a, b;
    // A second may turn between the two (the time text): a few tries.
    for (int attempt = 0; attempt < 3 && (a.empty() || a != b); ++attempt) {
      product(s, d, a);
      limit(s, d, b);
    }
    ++records;
    bytes += a.size();
    equal += !a.empty() && a == b;
    if (a != b) std::fprintf(stderr, "bench: %s envelopes differ:\n--- product\n%s\n--- limit\n%s\n", where, a.c_str(), b.c_str());
  };
  compare(&socket, nullptr);
  compare(nullptr, &dns);
  for (const SocketRecord& r : long_records) compare(&r, nullptr);
  Check(equal == records, "the limit's envelopes are the product's, byte for byte");
  PrintRow(std::string(where) + ": envelopes of the limit and the product compared byte for byte",
           std::to_string(records) + " records, " + std::to_string(bytes) + " bytes",
           std::to_string(equal) + " identical", "-", "all identical", equal == records);
}

namespace frugal {
using S = Json::StaticString;
inline std::string Utf8(std::u16string_view s) { return Utf16ToUtf8(s); }
}  // namespace frugal

// The frugal jsoncpp path; an empty text when whitelisted.
inline std::string FrugalSocket(FloorContext& c, const SocketRecord& r) {
  using frugal::S;
  using frugal::Utf8;
  if (IpWhitelisted(c, r)) return std::string();
  Json::Value envelope(Json::objectValue);
  envelope[S("module")] = S("network_socket");
  Json::Value& log = envelope[S("logdata")].append(Json::Value(Json::objectValue));
  envelope[S("version")] = S("2.0");
  const bool v6 = r.family != 0;
  log[S("collectpoint")] = S("as.dc.network.socket");
  log[S("business")].append(S("edr"));
  log[S("time")] = LogTimeText(c.clock);
  log[S("user")] = Utf8(c.user);
  const std::u16string_view path = limit::Counted(r.process_path);
  log[S("process_path")] = Utf8(path);
  log[S("process_name")] = Utf8(FileNamePart(path));
  log[S("command")] = Utf8(limit::Counted(r.command_line));
  log[S("process_md5")] = Utf8(limit::Counted(r.process_md5));
  log[S("proto")] = S(r.protocol ? "UDP" : "TCP");
  const auto local = SplitEndpointView(Utf16View(r.local_endpoint.buffer));
  const auto remote = SplitEndpointView(Utf16View(r.remote_endpoint.buffer));
  log[S("addr_type")] = S(v6 ? "IPV6" : "IPV4");
  log[S(v6 ? "sipv6" : "sip")] = Utf8(local.first);
  log[S(v6 ? "dipv6" : "dip")] = Utf8(remote.first);
  log[S(v6 ? "sip" : "sipv6")] = S("");
  log[S(v6 ? "dip" : "dipv6")] = S("");
  log[S("sport")] = Utf8(local.second);
  log[S("dport")] = Utf8(remote.second);
  log[S("pid")] = std::to_string(r.process_id);
  char16_t guid[kGuidReplyUnits];
  const std::size_t guid_units = c.guid(Utf16View(r.process_path.buffer), r.process_id, guid);
  log[S("process_guid")] = Utf8(std::u16string_view(guid, guid_units));
  Json::StyledWriter writer;
  return writer.write(envelope);
}

inline std::string FrugalDns(FloorContext& c, const DnsRecord& r) {
  using frugal::S;
  using frugal::Utf8;
  const DnsLogViews parts = ParseDnsLogView(std::u16string_view(r.dns_log.buffer, r.dns_log.length / 2));
  if (c.whitelist.HostWhitelisted(parts.host)) return std::string();
  Json::Value envelope(Json::objectValue);
  envelope[S("module")] = S("network_dns");
  Json::Value& log = envelope[S("logdata")].append(Json::Value(Json::objectValue));
  envelope[S("version")] = S("2.0");
  log[S("collectpoint")] = S("as.dc.network.dns");
  log[S("business")].append(S("edr"));
  log[S("time")] = LogTimeText(c.clock);
  log[S("user")] = Utf8(c.user);
  const std::u16string_view path = Utf16View(r.process_path.buffer);
  log[S("process_md5")] = Utf8(Utf16View(r.process_md5.buffer));
  log[S("process_path")] = Utf8(path);
  log[S("process_name")] = Utf8(FileNamePart(path));
  log[S("command")] = Utf8(Utf16View(r.command_line.buffer));
  log[S("dns_log_flag")] = S("LPCDNS");
  log[S("dnstype")] = Utf8(parts.type);
  log[S("host")] = Utf8(parts.host);
  log[S("host_md5")] = HostDigest(parts.host);
  log[S("pid")] = std::to_string(r.process_id);
  char16_t guid[kGuidReplyUnits];
  const std::size_t guid_units = c.guid(path, r.process_id, guid);
  log[S("process_guid")] = Utf8(std::u16string_view(guid, guid_units));
  Json::StyledWriter writer;
  return writer.write(envelope);
}

}  // namespace halden::bench
