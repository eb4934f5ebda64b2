#include "env/diagnostic_line_format.h"

#include "common/text.h"

namespace halden {

LogArg::LogArg(const char16_t* text) : kind_(Kind::kText) {
  static const char16_t kNull[] = u"(null)";
  text_ = text ? Utf16View(text) : std::u16string_view(kNull);
}

namespace {

struct Conversion {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  int width = 0;
  int precision = -1;
};

void Pad(std::u16string& out, std::size_t n, char16_t c) { out.append(n, c); }

void AppendField(std::u16string& out, const Conversion& fmt, std::u16string_view prefix,
                 std::u16string_view body, bool numeric) {
  const std::size_t len = prefix.size() + body.size();
  const std::size_t width = fmt.width > 0 ? static_cast<std::size_t>(fmt.width) : 0;
  const std::size_t fill = width > len ? width - len : 0;
  if (fmt.left) {
    out.append(prefix);
    out.append(body);
    Pad(out, fill, u' ');
  } else if (fmt.zero && numeric && fmt.precision < 0) {
    out.append(prefix);
    Pad(out, fill, u'0');
    out.append(body);
  } else {
    Pad(out, fill, u' ');
    out.append(prefix);
    out.append(body);
  }
}

std::u16string_view Digits(char16_t* end, std::uint32_t v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t* p = end;
  do {
    *--p = static_cast<char16_t>(digits[v % base]);
    v /= base;
  } while (v != 0);
  return std::u16string_view(p, static_cast<std::size_t>(end - p));
}

void AppendNumber(std::u16string& out, const Conversion& fmt, char16_t conv, const LogArg& arg) {
  char16_t buf[16];
  char16_t* const end = buf + 16;
  std::u16string_view prefix;
  std::u16string_view body;
  const std::uint32_t raw = arg.number();
  if (conv == u'd' || conv == u'i') {
    const bool negative = arg.kind() == LogArg::Kind::kSigned && static_cast<std::int32_t>(raw) < 0;
    const std::uint32_t magnitude = negative ? 0u - raw : raw;
    body = Digits(end, magnitude, 10, false);
    prefix = negative ? u"-" : fmt.plus ? u"+" : fmt.space ? u" " : u"";
  } else if (conv == u'u') {
    body = Digits(end, raw, 10, false);
  } else {
    body = Digits(end, raw, 16, conv == u'X');
    if (fmt.alt && raw != 0) prefix = conv == u'X' ? u"0X" : u"0x";
  }
  std::u16string zeros;
  if (fmt.precision >= 0) {
    if (fmt.precision == 0 && raw == 0) body = std::u16string_view();
    if (body.size() < static_cast<std::size_t>(fmt.precision)) {
      zeros.assign(static_cast<std::size_t>(fmt.precision) - body.size(), u'0');
      zeros.append(body);
      body = zeros;
    }
  }
  AppendField(out, fmt, prefix, body, true);
}

void AppendArgument(std::u16string& out, const Conversion& fmt, char16_t conv, const LogArg& arg) {
  if (conv == u's') {
    if (arg.kind() != LogArg::Kind::kText) {
      AppendNumber(out, fmt, arg.kind() == LogArg::Kind::kSigned ? u'd' : u'u', arg);
      return;
    }
    std::u16string_view text = arg.text();
    if (fmt.precision >= 0 && text.size() > static_cast<std::size_t>(fmt.precision)) {
      text = text.substr(0, static_cast<std::size_t>(fmt.precision));
    }
    AppendField(out, fmt, std::u16string_view(), text, false);
    return;
  }
  if (arg.kind() == LogArg::Kind::kText) {
    AppendField(out, fmt, std::u16string_view(), arg.text(), false);
    return;
  }
  AppendNumber(out, fmt, conv, arg);
}

bool IsConversion(char16_t c) {
  return c == u's' || c == u'd' || c == u'i' || c == u'u' || c == u'x' || c == u'X';
}

}  // namespace

void AppendFormatted(std::u16string& out, const char16_t* format, const LogArg* args,
                     std::size_t count) {
  if (!format) return;
  std::size_t next = 0;
  const char16_t* p = format;
  while (*p) {
    const char16_t* literal = p;
    while (*p && *p != u'%') ++p;
    out.append(literal, static_cast<std::size_t>(p - literal));
    if (!*p) break;
    const char16_t* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Conversion fmt;
    for (;; ++p) {
      if (*p == u'-') fmt.left = true;
      else if (*p == u'0') fmt.zero = true;
      else if (*p == u'+') fmt.plus = true;
      else if (*p == u' ') fmt.space = true;
      else if (*p == u'#') fmt.alt = true;
      else break;
    }
    while (*p >= u'0' && *p <= u'9' && fmt.width < 100000) fmt.width = fmt.width * 10 + (*p++ - u'0');
    if (*p == u'.') {
      ++p;
      fmt.precision = 0;
      while (*p >= u'0' && *p <= u'9' && fmt.precision < 100000) {
        fmt.precision = fmt.precision * 10 + (*p++ - u'0');
      }
    }
    // Length modifiers carry no meaning for typed arguments.
    while (*p == u'l' || *p == u'h' || *p == u'w') ++p;
    if (!IsConversion(*p)) {
      // Not a conversion we know: keep the text as written.
      out.append(start, static_cast<std::size_t>(p - start));
      continue;
    }
    const char16_t conv = *p++;
    if (next < count) AppendArgument(out, fmt, conv, args[next]);
    ++next;
  }
}

}  // namespace halden
