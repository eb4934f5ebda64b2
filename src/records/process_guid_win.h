#pragma once
// Process GUIDs from the agent's ProGuidMgr.dll, loaded once per process.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/win32.h"
#include "env/companion_module_win.h"
#include "records/guid_request.h"

namespace halden {

class ProcessGuidProvider {
 public:
  // The process-wide provider, created on first use. After its destruction
  // every call throws std::logic_error("Dead Reference Detected"): none is
  // created again in this load, as nothing would destroy it.
  static ProcessGuidProvider& Instance();

  // The GUID text, or empty text when the module is unavailable or answers 0.
  std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id);
  // The same text into out without a heap call; returns its length.
  std::size_t QueryProcessGuidInto(std::u16string_view path, std::uint32_t process_id,
                                   char16_t (&out)[kGuidReplyUnits]);

  ProcessGuidProvider(const ProcessGuidProvider&) = delete;
  ProcessGuidProvider& operator=(const ProcessGuidProvider&) = delete;

 private:
  friend class ProcessWide<ProcessGuidProvider>;

  ProcessGuidProvider() = default;
  ~ProcessGuidProvider() = default;

  // Found, admitted and loaded once; its export bound. A failure is tried
  // again after a back-off (1 s doubling to 60 s; every 500 ms while the file
  // is held) and its TRACE line is written once for as long as it lasts.
  CompanionModule module_{agent::kGuidModule, agent::kGuidQueryExport, CompanionNotes::Style::kGuidModule};
};

// QueryProcessGuid on the process-wide provider.
std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id);

// What the log builders are handed on Windows.
class ProcessGuidSource final : public IProcessGuidSource {
 public:
  std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id) override;
  std::size_t QueryProcessGuidInto(std::u16string_view path, std::uint32_t process_id,
                                   char16_t (&out)[kGuidReplyUnits]) override;
};

}  // namespace halden
