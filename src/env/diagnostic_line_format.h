#pragma once
// printf-style formatting of diagnostic messages: "%s" takes UTF-16 text,
// "%d" a signed and "%u" an unsigned 32-bit number, "%x"/"%X" 32-bit hex;
// flags, width and precision follow the C standard. Arguments are typed, so a
// mismatched conversion prints the argument it has instead of reading garbage.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace halden {

class LogArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText };

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  LogArg(T v) : kind_(Kind::kSigned), number_(static_cast<std::uint32_t>(static_cast<std::int32_t>(v))) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
  LogArg(T v) : kind_(Kind::kUnsigned), number_(static_cast<std::uint32_t>(v)) {}
  LogArg(std::u16string_view text) : kind_(Kind::kText), text_(text) {}
  LogArg(const std::u16string& text) : kind_(Kind::kText), text_(text) {}
  LogArg(const char16_t* text);
  // wchar_t is UTF-16 only on Windows; elsewhere this overload does not exist.
  template <class C, std::enable_if_t<std::is_same_v<C, wchar_t> && sizeof(C) == 2, int> = 0>
  LogArg(const C* text) : LogArg(reinterpret_cast<const char16_t*>(text)) {}
  template <class C, std::enable_if_t<std::is_same_v<C, wchar_t> && sizeof(C) == 2, int> = 0>
  LogArg(const std::basic_string<C>& text)
      : LogArg(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size())) {}

  Kind kind() const { return kind_; }
  std::uint32_t number() const { return number_; }
  std::u16string_view text() const { return text_; }

 private:
  Kind kind_;
  std::uint32_t number_ = 0;
  std::u16string_view text_;
};

// Appends the formatted message to out. A null format appends nothing; a
// conversion without an argument appends nothing for that conversion.
void AppendFormatted(std::u16string& out, const char16_t* format, const LogArg* args,
                     std::size_t count);

}  // namespace halden
