#pragma once
// RC4 as published: the key schedule repeats the key over the 256-byte state
// and the keystream is used from its first byte on.
#include <array>
#include <cstddef>
#include <cstdint>

namespace halden {

class Rc4 {
 public:
  // An empty key is taken as a single zero byte.
  Rc4(const std::uint8_t* key, std::size_t key_size);

  std::uint8_t NextKeystreamByte();
  // XORs size bytes of in with the keystream into out; in may equal out.
  void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

 private:
  std::array<std::uint8_t, 256> state_;
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace halden
