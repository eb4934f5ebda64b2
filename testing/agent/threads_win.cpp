#include "agent/threads_win.h"

namespace halden::testing {

void AgentThreads::Start(std::function<void()> body) {
  bodies_.push_back(std::make_unique<std::function<void()>>(std::move(body)));
  handles_.emplace_back(CreateThread(nullptr, 0, &Run, bodies_.back().get(), 0, nullptr));
}

bool AgentThreads::all_started() const {
  for (const auto& h : handles_) {
    if (!h) return false;
  }
  return true;
}

bool AgentThreads::JoinWithin(DWORD ms) const {
  std::vector<HANDLE> raw;
  for (const auto& h : handles_) raw.push_back(h.get());
  return WaitForMultipleObjects(static_cast<DWORD>(raw.size()), raw.data(), TRUE, ms) == WAIT_OBJECT_0;
}

DWORD WINAPI AgentThreads::Run(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

}  // namespace halden::testing
