#include "whitelist/parse_address.h"

namespace halden {

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

class Cursor {
 public:
  explicit Cursor(std::u16string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char16_t Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : u'\0';
  }
  bool Take(char16_t c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void Advance() { ++pos_; }
  std::size_t pos() const { return pos_; }
  void Rewind(std::size_t pos) { pos_ = pos; }

 private:
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

// A number in the C spelling the Windows IPv4 conversion takes: "0x" hex,
// a leading "0" octal, otherwise decimal. Larger than limit fails.
bool ParseCNumber(Cursor& in, std::uint32_t limit, std::uint32_t& value) {
  std::uint64_t v = 0;
  if (in.Peek() == u'0' && (in.Peek(1) == u'x' || in.Peek(1) == u'X')) {
    in.Advance();
    in.Advance();
    if (HexValue(in.Peek()) < 0) return false;
    while (HexValue(in.Peek()) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(HexValue(in.Peek()));
      if (v > limit) return false;
      in.Advance();
    }
  } else if (in.Peek() == u'0') {
    in.Advance();
    while (in.Peek() >= u'0' && in.Peek() <= u'7') {
      v = v * 8 + static_cast<std::uint64_t>(in.Peek() - u'0');
      if (v > limit) return false;
      in.Advance();
    }
  } else if (IsDecimalDigit(in.Peek())) {
    while (IsDecimalDigit(in.Peek())) {
      v = v * 10 + static_cast<std::uint64_t>(in.Peek() - u'0');
      if (v > limit) return false;
      in.Advance();
    }
  } else {
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// A port after ":" in either family: a C-spelled number from 1 to 65535.
bool ParsePort(Cursor& in, std::uint16_t& port) {
  std::uint32_t v = 0;
  if (!ParseCNumber(in, 65535, v) || v == 0) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

bool ParseIpv4(Cursor& in, AddressTextDetails& out) {
  std::uint32_t parts[4] = {};
  std::size_t count = 0;
  for (;;) {
    if (!ParseCNumber(in, 0xFFFFFFFFu, parts[count])) return false;
    ++count;
    if (count < 4 && in.Take(u'.')) continue;
    break;
  }
  // Leading parts are single bytes; the last one fills what is left.
  for (std::size_t n = 0; n + 1 < count; ++n) {
    if (parts[n] > 0xFF) return false;
  }
  const std::size_t tail_bytes = 5 - count;
  const std::uint64_t tail_limit = (std::uint64_t{1} << (8 * tail_bytes)) - 1;
  if (parts[count - 1] > tail_limit) return false;

  out.address.size = 4;
  for (std::size_t n = 0; n + 1 < count; ++n) out.address.bytes[n] = static_cast<std::uint8_t>(parts[n]);
  std::uint32_t tail = parts[count - 1];
  for (std::size_t n = 0; n < tail_bytes; ++n) {
    out.address.bytes[3 - n] = static_cast<std::uint8_t>(tail & 0xFF);
    tail >>= 8;
  }
  if (in.Take(u':')) {
    if (!ParsePort(in, out.port)) return false;
    out.has_port = true;
  }
  return in.AtEnd();
}

// Dotted IPv4 inside IPv6: exactly four decimal parts of one to three digits.
bool ParseIpv4Tail(Cursor& in, std::uint8_t* bytes) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && !in.Take(u'.')) return false;
    std::uint32_t v = 0;
    int digits = 0;
    while (IsDecimalDigit(in.Peek())) {
      if (++digits > 3) return false;
      v = v * 10 + static_cast<std::uint32_t>(in.Peek() - u'0');
      in.Advance();
    }
    if (digits == 0 || v > 255) return false;
    bytes[part] = static_cast<std::uint8_t>(v);
  }
  return true;
}

bool ParseIpv6Address(Cursor& in, AddressTextDetails& out) {
  std::uint16_t groups[8] = {};
  std::size_t count = 0;
  bool has_gap = false;  // "::" seen
  std::size_t gap = 0;    // how many groups stand before it
  std::uint8_t tail[4] = {};
  bool has_tail = false;

  bool more = true;
  if (in.Peek() == u':') {
    if (in.Peek(1) != u':') return false;
    in.Advance();
    in.Advance();
    has_gap = true;
    more = HexValue(in.Peek()) >= 0;
    if (!more && in.Peek() == u':') return false;
  } else if (HexValue(in.Peek()) < 0) {
    return false;
  }
  while (more) {
    const std::size_t start = in.pos();
    int digits = 0;
    std::uint32_t value = 0;
    while (HexValue(in.Peek()) >= 0) {
      if (++digits > 4) return false;
      value = value * 16 + static_cast<std::uint32_t>(HexValue(in.Peek()));
      in.Advance();
    }
    if (in.Peek() == u'.') {
      in.Rewind(start);
      if (count + 2 > 8 || !ParseIpv4Tail(in, tail)) return false;
      has_tail = true;
      break;
    }
    if (count == 8) return false;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (!in.Take(u':')) break;
    if (in.Take(u':')) {
      if (has_gap) return false;
      has_gap = true;
      gap = count;
      more = HexValue(in.Peek()) >= 0;
      if (!more && in.Peek() == u':') return false;
    } else if (HexValue(in.Peek()) < 0) {
      return false;  // a single ":" may not end the address
    }
  }

  const std::size_t used = count + (has_tail ? 2 : 0);
  if (has_gap ? used > 7 : used != 8) return false;

  std::uint16_t full[8] = {};
  const std::size_t head = has_gap ? gap : count;
  for (std::size_t n = 0; n < head; ++n) full[n] = groups[n];
  const std::size_t tail_groups = count - head;
  const std::size_t tail_at = 8 - (has_tail ? 2 : 0) - tail_groups;
  for (std::size_t n = 0; n < tail_groups; ++n) full[tail_at + n] = groups[head + n];
  out.address.size = 16;
  for (std::size_t n = 0; n < 8; ++n) {
    out.address.bytes[2 * n] = static_cast<std::uint8_t>(full[n] >> 8);
    out.address.bytes[2 * n + 1] = static_cast<std::uint8_t>(full[n] & 0xFF);
  }
  if (has_tail) {
    for (std::size_t n = 0; n < 4; ++n) out.address.bytes[12 + n] = tail[n];
    out.has_ipv4_tail = true;
  }
  return true;
}

// "%" and a decimal scope id without leading zeros, up to 2^32 - 1.
bool ParseScope(Cursor& in, std::uint32_t& scope) {
  if (!IsDecimalDigit(in.Peek())) return false;
  if (in.Peek() == u'0' && IsDecimalDigit(in.Peek(1))) return false;
  std::uint64_t v = 0;
  while (IsDecimalDigit(in.Peek())) {
    v = v * 10 + static_cast<std::uint64_t>(in.Peek() - u'0');
    if (v > 0xFFFFFFFFu) return false;
    in.Advance();
  }
  scope = static_cast<std::uint32_t>(v);
  return true;
}

bool ParseIpv6(Cursor& in, AddressTextDetails& out) {
  out.bracketed = in.Take(u'[');
  if (!ParseIpv6Address(in, out)) return false;
  if (in.Take(u'%')) {
    if (!ParseScope(in, out.scope)) return false;
    out.has_scope = true;
  }
  if (out.bracketed) {
    if (!in.Take(u']')) return false;
    if (in.Take(u':')) {
      if (!ParsePort(in, out.port)) return false;
      out.has_port = true;
    }
  }
  return in.AtEnd();
}

}  // namespace

std::optional<AddressTextDetails> ParseAddressTextDetails(int family, std::u16string_view text) {
  AddressTextDetails details;
  Cursor in(text);
  bool ok = false;
  if (family == kAddressFamilyIpv4) {
    ok = ParseIpv4(in, details);
  } else if (family == kAddressFamilyIpv6) {
    ok = ParseIpv6(in, details);
  }
  if (!ok) return std::nullopt;
  return details;
}

std::optional<AddressBytes> ParseAddressText(int family, std::u16string_view text) {
  const auto details = ParseAddressTextDetails(family, text);
  if (!details) return std::nullopt;
  return details->address;
}

}  // namespace halden
