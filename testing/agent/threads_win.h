#pragma once
// The agent's own threads: Win32 threads, so that the end of a run can be
// waited for with a bound (a hung std::thread cannot be given up on).
#include <functional>
#include <memory>
#include <vector>

#include "common/scoped_handle_win.h"

namespace halden::testing {

class AgentThreads {
 public:
  AgentThreads() = default;
  AgentThreads(const AgentThreads&) = delete;
  AgentThreads& operator=(const AgentThreads&) = delete;

  void Start(std::function<void()> body);
  bool all_started() const;
  // True when every thread ended within ms.
  bool JoinWithin(DWORD ms) const;

 private:
  static DWORD WINAPI Run(void* body);

  std::vector<std::unique_ptr<std::function<void()>>> bodies_;
  std::vector<UniqueHandle> handles_;
};

}  // namespace halden::testing
