#include "whitelist/parse_address.h"

namespace halden {

std::optional<AddressBytes> ParseAddress(int family, std::u16string_view text) {
  // The Windows side sees a zero-terminated copy of at most 65 characters.
  text = text.substr(0, 65);
  const std::size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  return ParseAddressText(family, text);
}

}  // namespace halden
