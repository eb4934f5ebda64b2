#pragma once
// A UTF-8 text handed to the diagnostic log as a "%s" argument and converted
// to UTF-16 only when the logger formats the line: a line below the minimum
// level then costs nothing but the level comparison.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace halden {

class Utf8LogText {
 public:
  // weak: the text must outlive the Log call.
  explicit Utf8LogText(std::string_view text) : text_(text) {}
  Utf8LogText(const Utf8LogText&) = delete;
  Utf8LogText& operator=(const Utf8LogText&) = delete;

  // Called by the logger's argument packing, which happens only for lines it writes.
  operator std::u16string_view() const {
    ++conversions_;
    converted_ = Utf8ToUtf16(text_);
    return converted_;
  }

  std::size_t conversions() const { return conversions_; }

 private:
  std::string_view text_;  // weak
  mutable std::u16string converted_;
  mutable std::size_t conversions_ = 0;
};

}  // namespace halden
