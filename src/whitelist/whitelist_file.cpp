#include <json/reader.h>

#include <cstring>
#include <new>

#include "build_settings.h"
#include "whitelist/rc4.h"
#include "whitelist/whitelist_file.h"

namespace halden {

namespace {

// All 61 characters form the key; the terminator does not.
constexpr std::size_t kKeySize = sizeof(settings::kWhitelistKey) - 1;

const std::uint8_t* KeyBytes() {
  return reinterpret_cast<const std::uint8_t*>(settings::kWhitelistKey);
}

}  // namespace

const char* WhitelistStatusMeaning(int status) {
  switch (status) {
    case kWhitelistOk: return "read, decrypted and parsed";
    case kWhitelistOpenFailed:
      return "opening the file failed (it is missing, not a file, not readable, or another "
             "program holds it open)";
    case kWhitelistSizeFailed: return "reading its size failed";
    case kWhitelistTooLarge: return "it is larger than 65,536 bytes";
    case kWhitelistReadFailed: return "reading failed, or returned fewer bytes than the size";
    case kWhitelistBadText: return "the decrypted text is empty, or is not valid JSON";
    case kWhitelistEmptyOrNoMemory:
      return "the file is empty, or no memory could be obtained for the decrypted text";
    default: return "unknown status";
  }
}

std::vector<std::uint8_t> WhitelistCipher(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  Rc4 cipher(KeyBytes(), kKeySize);
  if (size != 0) cipher.Apply(data, out.data(), size);
  return out;
}

int DecodeWhitelistBytes(const std::uint8_t* data, std::size_t size, Json::Value& root) {
  return DecodeWhitelistBytes(data, size, root, nullptr);
}

int DecodeWhitelistBytes(const std::uint8_t* data, std::size_t size, Json::Value& root,
                         std::string* parse_errors) {
  root = Json::Value();
  if (size > kMaxWhitelistFileSize) return kWhitelistTooLarge;
  if (size == 0 || data == nullptr) return kWhitelistEmptyOrNoMemory;

  std::vector<char> plain;
  try {
    plain.assign(size + 1, 0);
  } catch (const std::bad_alloc&) {
    return kWhitelistEmptyOrNoMemory;
  }
  Rc4 cipher(KeyBytes(), kKeySize);
  cipher.Apply(data, reinterpret_cast<std::uint8_t*>(plain.data()), size);

  // The writer may leave bytes after a terminating zero; the text ends there.
  const void* zero = std::memchr(plain.data(), 0, size);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - plain.data()) : size;
  if (length == 0) return kWhitelistBadText;

  try {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // The classic reader with its default features: comments allowed, any
    // value as the root. Both sides of the file format rely on exactly this.
    Json::Reader reader;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (!reader.parse(plain.data(), plain.data() + length, root, /*collectComments=*/true)) {
      if (parse_errors) *parse_errors = reader.getFormattedErrorMessages();
      root = Json::Value();
      return kWhitelistBadText;
    }
  } catch (const Json::Exception& e) {
    // The reader throws instead of failing when nesting passes its limit.
    if (parse_errors) *parse_errors = e.what();
    root = Json::Value();
    return kWhitelistBadText;
  } catch (const std::bad_alloc&) {
    root = Json::Value();
    return kWhitelistEmptyOrNoMemory;
  }
  return kWhitelistOk;
}

}  // namespace halden
