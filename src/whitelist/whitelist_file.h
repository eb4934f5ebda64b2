#pragma once
// WhiteIpDns.dat: the RC4 cipher text of a JSON text, at most 64 KiB, written
// by another component of the agent with the key of the build settings.
#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halden {

// Status codes of ReadWhitelistFile, shared with the agent's support tools.
enum WhitelistStatus : int {
  kWhitelistOk = 0,
  kWhitelistOpenFailed = 1,
  kWhitelistSizeFailed = 2,
  kWhitelistTooLarge = 3,
  kWhitelistReadFailed = 4,
  kWhitelistBadText = 6,
  kWhitelistEmptyOrNoMemory = 255,
};

constexpr std::size_t kMaxWhitelistFileSize = 65536;

// What a status code means, as one sentence fragment ("the file is empty, ...").
const char* WhitelistStatusMeaning(int status);

// How long an open that meets a sharing violation is tried again: a writer
// holds the file only while it writes it.
struct OpenRetry {
  int attempts;
  unsigned interval_ms;
};
constexpr OpenRetry kDefaultOpenRetry{10, 50};

// The MD5 of a file's bytes as read.
using FileMd5 = std::array<std::uint8_t, 16>;

// Reads, decrypts and parses the file. The open shares reads only, so it fails
// while a writer holds the file (after the retries), never reads a file that
// is being written, and keeps writers out while it reads.
// On kWhitelistOk root holds the parsed value; otherwise it is null. md5,
// when given, receives the MD5 of the file's bytes once they are all read.
int ReadWhitelistFile(const std::u16string& path, Json::Value& root,
                      const OpenRetry& retry = kDefaultOpenRetry, FileMd5* md5 = nullptr);

// The part of ReadWhitelistFile after the file's bytes are in memory: size
// checks, RC4 with the whitelist key, the text up to the first zero byte and
// jsoncpp's classic reader with its default features. parse_errors, when
// given, receives the reader's messages for kWhitelistBadText.
int DecodeWhitelistBytes(const std::uint8_t* data, std::size_t size, Json::Value& root);
int DecodeWhitelistBytes(const std::uint8_t* data, std::size_t size, Json::Value& root,
                         std::string* parse_errors);

// RC4 with the whitelist key; encrypting and decrypting are the same operation.
std::vector<std::uint8_t> WhitelistCipher(const std::uint8_t* data, std::size_t size);

}  // namespace halden
