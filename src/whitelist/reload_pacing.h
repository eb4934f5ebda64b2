#pragma once
// How often one list is reloaded: after each reload the list rests, and a
// change signalled meanwhile is served once, when the rest ends. Ticks are
// milliseconds taken modulo 2^32, so the count's wrap does not matter.
#include <cstdint>

namespace halden {

class ReloadPacing {
 public:
  explicit ReloadPacing(std::uint32_t rest_ms) : rest_ms_(rest_ms) {}

  // A reload ended at now. backlog: its signal was already pending when the
  // watcher began to wait on the event (set while it was still looking for
  // the events), so when it came is not known.
  void Reloaded(std::uint32_t now, bool backlog) {
    resting_ = true;
    after_backlog_ = backlog;
    last_reload_ = now;
  }

  bool resting() const { return resting_; }

  // Milliseconds left of the rest at now; 0 when it is over, or none runs.
  std::uint32_t RestLeft(std::uint32_t now) const {
    if (!resting_) return 0;
    const std::uint32_t since = now - last_reload_;
    return since >= rest_ms_ ? 0 : rest_ms_ - since;
  }

  // Ends the rest. Returns whether a signal pending now shows that signals
  // come faster than one per rest: it came after the signal that the last
  // reload served, during that reload or its rest. After a backlog reload it
  // shows nothing: the signal served may have been set long before.
  bool EndRest() {
    resting_ = false;
    return !after_backlog_;
  }

 private:
  const std::uint32_t rest_ms_;
  bool resting_ = false;
  bool after_backlog_ = false;
  std::uint32_t last_reload_ = 0;
};

}  // namespace halden
