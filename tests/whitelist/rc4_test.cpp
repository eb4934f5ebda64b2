#include "whitelist/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "agent/whitelist_files.h"
#include "whitelist/whitelist_file.h"

namespace halden {
namespace {

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (const char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::vector<std::uint8_t> Keystream(const std::vector<std::uint8_t>& key, std::size_t count) {
  std::vector<std::uint8_t> zeros(count, 0);
  Rc4 cipher(key.data(), key.size());
  cipher.Apply(zeros.data(), zeros.data(), zeros.size());
  return zeros;
}

// Test vectors of RFC 6229: 16 keystream bytes at the given offset.
struct Vector {
  const char* key;
  std::size_t offset;
  const char* stream;
};

const Vector kRfc6229[] = {
    {"0102030405", 0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
    {"0102030405", 16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
    {"0102030405", 240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
    {"0102030405", 256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
    {"0102030405", 1520, "32 94 f7 44 d8 f9 79 05 07 e7 0f 62 e5 bb ce ea"},
    {"0102030405", 4080, "06 83 26 a2 11 84 16 d2 1f 9d 04 b2 cd 1c a0 50"},
    {"0102030405", 4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"},
    {"01020304050607", 0, "29 3f 02 d4 7f 37 c9 b6 33 f2 af 52 85 fe b4 6b"},
    {"01020304050607", 768, "32 82 8f 91 50 2b 62 91 36 8d e8 08 1d e3 6f c2"},
    {"01020304050607", 4096, "e7 4b 0b 97 31 22 7f d3 7c 0e c0 8a 47 dd d8 b8"},
    {"0102030405060708", 0, "97 ab 8a 1b f0 af b9 61 32 f2 f6 72 58 da 15 a8"},
    {"0102030405060708", 1024, "c6 d0 e7 b2 26 25 9f a9 02 34 90 b2 61 67 ad 1d"},
    {"0102030405060708", 3072, "bc 76 83 20 5d 4f 44 3d c1 f2 9d da 33 15 c8 7b"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d3 9d 56 6b c6 bc e3 01 07 68 15 15 49 f3 87 3f"},
    {"0102030405060708090a0b0c0d0e0f10", 2032, "d0 3d 1b c0 3c d3 3d 70 df f9 fa 5d 71 96 3e bd"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff 38 26 5c 16 42 c1 ab e8 d3 c2 fe 5e 57 2b f8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 0,
     "05 95 e5 7f e5 f0 bb 3c 70 6e da c8 a4 b2 db 11"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 1536,
     "0e 31 7b 3d 1c 73 b9 e9 a4 68 8f 29 6d 13 3a 19"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 4096,
     "3c b0 f3 b5 02 0a 98 b8 2a f9 fe 15 44 84 a1 68"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "ea a6 bd 25 88 0b f9 3d 3f 5d 1e 4c a2 61 1d 91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 496,
     "91 cb 93 c7 87 96 4e 10 d9 52 7d 99 9c 6f 93 6b"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4096,
     "f3 e4 c0 a2 e0 2d 1d 01 f7 f0 a7 46 18 af 2b 48"},
    {"ebb46227c6cc8b37641910833222772a", 0, "72 0c 94 b6 3e df 44 e1 31 d9 50 ca 21 1a 5a 30"},
};

TEST(Rc4, MatchesRfc6229FromTheFirstKeystreamByte) {
  for (const auto& v : kRfc6229) {
    SCOPED_TRACE(std::string(v.key) + " @" + std::to_string(v.offset));
    const auto stream = Keystream(FromHex(v.key), v.offset + 16);
    const std::vector<std::uint8_t> window(stream.begin() + static_cast<std::ptrdiff_t>(v.offset),
                                           stream.end());
    EXPECT_EQ(window, FromHex(v.stream));
  }
}

TEST(Rc4, StateCarriesAcrossCallsAndDecryptingIsEncrypting) {
  const auto key = FromHex("0102030405");
  const auto plain = testing::Bytes("a whitelist text that is longer than one call");
  std::vector<std::uint8_t> once(plain.size());
  Rc4(key.data(), key.size()).Apply(plain.data(), once.data(), plain.size());

  std::vector<std::uint8_t> pieces(plain.size());
  Rc4 streamed(key.data(), key.size());
  streamed.Apply(plain.data(), pieces.data(), 7);
  for (std::size_t n = 7; n < plain.size(); ++n) {
    pieces[n] = static_cast<std::uint8_t>(plain[n] ^ streamed.NextKeystreamByte());
  }
  EXPECT_EQ(pieces, once);
  EXPECT_NE(once, plain);

  std::vector<std::uint8_t> back(plain.size());
  Rc4(key.data(), key.size()).Apply(once.data(), back.data(), once.size());
  EXPECT_EQ(back, plain);
}

TEST(Rc4, WhitelistCipherUsesAllSixtyOneKeyCharacters) {
  const std::string key = settings::kWhitelistKey;
  ASSERT_EQ(key.size(), 61u);
  const auto plain = testing::Bytes("{\"internet_ip\":{}}");
  const auto cipher = WhitelistCipher(plain.data(), plain.size());

  const auto with = [&](const std::string& k) {
    std::vector<std::uint8_t> out(plain.size());
    Rc4(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()).Apply(plain.data(), out.data(),
                                                                          plain.size());
    return out;
  };
  EXPECT_EQ(cipher, with(key));
  // A cipher that stopped short of the last key byte would equal one of these.
  EXPECT_NE(cipher, with(key.substr(0, 60)));
  std::string last_changed = key;
  last_changed[60] = static_cast<char>(last_changed[60] == 'x' ? 'y' : 'x');
  EXPECT_NE(cipher, with(last_changed));
}

}  // namespace
}  // namespace halden
