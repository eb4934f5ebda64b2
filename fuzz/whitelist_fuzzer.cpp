// Whitelist file bytes -> decryption and parsing -> both lists -> the maps ->
// matching of hosts and addresses.
// Input: one mode byte, the file part, then optionally "\n--\n" and probe lines
// of "text|port" (UTF-8). An even mode byte means the file part is plain text
// and is enciphered first, so the parser sees JSON rather than noise; an odd
// one means it is the file's bytes as stored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "whitelist/ipv4_index.h"
#include "whitelist/parse_address.h"
#include "whitelist/whitelist_entries.h"
#include "whitelist/whitelist_file.h"
#include "seams/whitelist_maps.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

using namespace halden;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// The entry rules' promises about one list.
void CheckList(const WhitelistList& list, ListSource source, unsigned taken) {
  Check(source == ListSource::kArray || list.empty(), "a list only from an array");
  Check(list.size() == taken, "every taken element, and only those, is in the list");
  for (const auto& [text, ports] : list) {
    Check(!text.empty(), "no empty entry text");
    Check(!ports.empty(), "no entry without ports");
    if (ports.count(u"*")) {
      Check(ports.size() == 1, "\"*\" stands alone");
      continue;
    }
    for (const std::u16string& port : ports) {
      Check(!port.empty() && port.find(u',') == std::u16string::npos &&
                port.find(u'*') == std::u16string::npos,
            "ports are the non-empty pieces between commas");
    }
  }
}

// The smallest wildcard pattern that accepts the host, by walking them all.
const WhitelistList::value_type* SlowWildcardEntry(const WhitelistList& wildcard,
                                                   std::u16string_view host) {
  for (const auto& entry : wildcard) {
    if (MatchPattern(host, entry.first)) return &entry;
  }
  return nullptr;
}

void Probe(const WhitelistList& ip_list, const IpMaps& ip_maps, const Ipv4Index& v4_index, CachingDomainMaps& domains,
           const std::u16string& text, const std::u16string& port) {
  // IPv4 addresses are looked up exactly as spelled.
  const bool v4 = MatchIp(ip_maps, text, port, false);
  if (v4_index.Answers(text)) Check(v4_index.Allowed(text, port) == v4, "the IPv4 index agrees with the map");
  const auto v4_entry = ip_maps.v4.find(text);
  Check(v4 == (v4_entry != ip_maps.v4.end() && PortAllowed(v4_entry->second, port)), "IPv4 lookup");
  if (v4_entry != ip_maps.v4.end()) Check(ip_list.count(text) == 1, "IPv4 keys come from the list");

  const bool v6 = MatchIp(ip_maps, text, port, true);
  if (v6) Check(ParseAddress(kAddressFamilyIpv6, StripBrackets(text)).has_value(), "IPv6 match parses");

  const auto* fast = FindWildcardEntry(domains.wildcard, text);
  Check(fast == SlowWildcardEntry(domains.wildcard, text), "wildcard lookup agrees with a full walk");

  const bool listed = domains.exact.count(text) != 0;
  const std::size_t cached = domains.cached;
  const bool first = MatchDomain(domains, text, port);
  if (!listed && fast) {
    Check(first == PortAllowed(fast->second, port), "the wildcard entry decides");
    const bool kept = text.size() <= kMaxCachedHostUnits;
    Check(domains.cached == (kept ? std::min(cached + 1, kMaxCachedHosts) : cached), "the host is cached");
  } else {
    Check(domains.cached == cached, "nothing cached");
    if (!listed) Check(!first, "no entry, no match");
  }
  // The cache only repeats what the wildcard answered.
  Check(MatchDomain(domains, text, port) == first, "a cached host answers the same");
  Check(domains.cached <= kMaxCachedHosts, "cache bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool plain = (data[0] & 1) == 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view file = rest;
  std::string_view probes;
  static constexpr std::string_view kProbeMark = "\n--\n";
  if (const std::size_t mark = rest.find(kProbeMark); mark != std::string_view::npos) {
    file = rest.substr(0, mark);
    probes = rest.substr(mark + kProbeMark.size());
  }

  // Each part in its own exactly sized buffer, so that reading past it shows.
  std::vector<std::uint8_t> file_bytes(file.begin(), file.end());
  if (plain) {
    file_bytes = WhitelistCipher(file_bytes.data(), file_bytes.size());
    Check(WhitelistCipher(file_bytes.data(), file_bytes.size()) ==
              std::vector<std::uint8_t>(file.begin(), file.end()),
          "the cipher undoes itself");
  }
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file_bytes.size()]);
  std::copy(file_bytes.begin(), file_bytes.end(), exact.get());

  Json::Value root;
  std::string errors;
  const int status = DecodeWhitelistBytes(file_bytes.empty() ? nullptr : exact.get(),
                                          file_bytes.size(), root, (size & 1) ? &errors : nullptr);
  Check(status == kWhitelistOk || status == kWhitelistBadText || status == kWhitelistTooLarge ||
            status == kWhitelistEmptyOrNoMemory,
        "a status of the decoding step");
  if (status != kWhitelistOk) Check(root.isNull(), "a failed decode leaves a null root");
  if (file_bytes.empty()) Check(status == kWhitelistEmptyOrNoMemory, "empty file status");

  WhitelistList ip_list;
  WhitelistList domain_list;
  unsigned ip_taken = 0;
  unsigned domain_taken = 0;
  const auto count = [](unsigned& taken) {
    return [&taken](const ElementReport& r) {
      if (r.fate == ElementFate::kTaken) ++taken;
    };
  };
  const ListSource ip_source = ExtractList(root, "ip", ip_list, count(ip_taken));
  const ListSource domain_source = ExtractList(root, "domain", domain_list, count(domain_taken));
  CheckList(ip_list, ip_source, ip_taken);
  CheckList(domain_list, domain_source, domain_taken);

  IpMaps ip_maps;
  ApplyIpList(ip_list, ip_maps);
  for (const auto& [text, ports] : ip_maps.v4) {
    Check(ClassifyIpText(text) == IpTextKind::kIpv4, "IPv4 map holds dotted texts");
  }
  Check(ip_maps.v4.size() + ip_maps.v6.size() <= ip_list.size(), "maps no bigger than the list");

  CachingDomainMaps domains;
  ApplyDomainList(domain_list, domains);
  Check(domains.exact.size() + domains.wildcard.size() == domain_list.size(),
        "every domain entry lands in one map");
  for (const auto& entry : domains.wildcard) Check(IsWildcardText(entry.first), "wildcard keys");

  // Every loaded entry matches itself by the port rule.
  for (const auto& [text, ports] : domain_list) {
    if (IsWildcardText(text)) continue;
    Check(MatchDomain(domains, text, u"*") == PortAllowed(ports, u"*"), "exact entry decides");
  }
  for (const auto& [text, ports] : ip_maps.v4) {
    const std::u16string port = ports.empty() ? std::u16string() : *ports.begin();
    Check(MatchIp(ip_maps, text, port, false), "an IPv4 entry matches its own port");
  }

  // The probes, and every entry of both lists as a probe of the other kinds.
  const Ipv4Index v4_index(ip_maps.v4);
  std::size_t start = 0;
  while (start < probes.size()) {
    std::size_t end = probes.find('\n', start);
    if (end == std::string_view::npos) end = probes.size();
    const std::u16string line = Utf8ToUtf16(probes.substr(start, end - start));
    const std::size_t bar = line.rfind(u'|');
    const std::u16string text = line.substr(0, bar);
    const std::u16string port = bar == std::u16string::npos ? std::u16string() : line.substr(bar + 1);
    Probe(ip_list, ip_maps, v4_index, domains, text, port);
    start = end + 1;
  }
  for (const auto& entry : domain_list) Probe(ip_list, ip_maps, v4_index, domains, entry.first, u"443");
  for (const auto& entry : ip_list) Probe(ip_list, ip_maps, v4_index, domains, entry.first, u"80");
  return 0;
}
