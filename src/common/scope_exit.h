#pragma once
// The one scope guard for one-off clean-ups: runs its function when it goes,
// unless release() was called first.
//   auto undo = ScopeExit([&] { Restore(); });
#include <type_traits>
#include <utility>

namespace halden {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  constexpr explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }

  // The function will not run.
  void release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace halden
