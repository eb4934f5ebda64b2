#include "whitelist/rc4.h"

#include <utility>

namespace halden {

Rc4::Rc4(const std::uint8_t* key, std::size_t key_size) {
  for (std::size_t n = 0; n < state_.size(); ++n) state_[n] = static_cast<std::uint8_t>(n);
  std::uint8_t j = 0;
  for (std::size_t n = 0; n < state_.size(); ++n) {
    const std::uint8_t k = key_size == 0 ? 0 : key[n % key_size];
    j = static_cast<std::uint8_t>(j + state_[n] + k);
    std::swap(state_[n], state_[j]);
  }
}

std::uint8_t Rc4::NextKeystreamByte() {
  i_ = static_cast<std::uint8_t>(i_ + 1);
  j_ = static_cast<std::uint8_t>(j_ + state_[i_]);
  std::swap(state_[i_], state_[j_]);
  return state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
}

void Rc4::Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  for (std::size_t n = 0; n < size; ++n) out[n] = static_cast<std::uint8_t>(in[n] ^ NextKeystreamByte());
}

}  // namespace halden
