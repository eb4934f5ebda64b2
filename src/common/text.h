#pragma once
// UTF-16 is the plug-in's text type; records, the whitelist and the Windows
// wide-character interfaces all speak it. These conversions never fail.
#include <cstddef>
#include <string>
#include <string_view>

namespace halden {

// Unpaired surrogates become U+FFFD, so agent text never stops a record.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16AsUtf8(std::u16string_view text, std::string& out);
// The same bytes into out, which must hold 3 bytes per unit; returns their count.
std::size_t Utf16ToUtf8Into(std::u16string_view text, char* out);

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Plain 7-bit conversions for texts known to be ASCII (formats, keys).
std::u16string AsciiToUtf16(std::string_view text);

// Length of a NUL-terminated UTF-16 text; 0 for null.
std::size_t Utf16Length(const char16_t* text);

inline std::u16string_view Utf16View(const char16_t* text) {
  return text ? std::u16string_view(text, Utf16Length(text)) : std::u16string_view();
}

}  // namespace halden
