#pragma once
// Small text steps shared by the two log builders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"

namespace halden {

// "YYYY-MM-DD hh:mm:ss" of the clock's local time.
std::string LogTimeText(const IClock& clock);
constexpr std::size_t kLogTimeTextSize = 19;
// The same 19 characters into out, with a terminating NUL.
void WriteLogTimeText(const IClock& clock, char (&out)[kLogTimeTextSize + 1]);

// Unsigned decimal text of value into out, NUL-terminated; returns its length.
std::size_t WriteDecimal(std::uint32_t value, char (&out)[12]);

// The Windows shell's file-name rule over UTF-8 bytes: the text after the last
// '\', '/' or ':' that is followed by something other than '\' or '/'.
std::string_view FileNamePart(std::string_view path);
// The same rule over UTF-16 units; the separators are ASCII, so it cuts a
// path where its UTF-8 form would be cut.
std::u16string_view FileNamePart(std::u16string_view path);

// Splits "address:port" at the last colon; "::" alone is an address without a
// port. No colon at all logs a TRACE line and gives two empty texts.
std::pair<std::u16string, std::u16string> SplitEndpoint(std::u16string_view endpoint);
// The same parts as views into endpoint, for callers that convert them at once.
std::pair<std::u16string_view, std::u16string_view> SplitEndpointView(std::u16string_view endpoint);

struct DnsLogParts {
  bool recognised = false;
  std::u16string type;
  std::u16string host;
};

// "LPCDNS|<type>|<host>"; trailing dots of the host are removed.
DnsLogParts ParseDnsLog(std::u16string_view text);

// The same parts as views into text.
struct DnsLogViews {
  bool recognised = false;
  std::u16string_view type;
  std::u16string_view host;
};
DnsLogViews ParseDnsLogView(std::u16string_view text);

// MD5 of the host's UTF-8 bytes as 32 upper-case hex digits.
std::string HostDigest(std::u16string_view host);
// The same 32 digits into out, NUL-terminated; no heap call for hosts of
// ordinary length.
void WriteHostDigest(std::u16string_view host, char (&out)[33]);

}  // namespace halden
