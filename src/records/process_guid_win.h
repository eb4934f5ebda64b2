#pragma once
// Process GUIDs from the agent's ProGuidMgr.dll, loaded once per process.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/win32.h"
#include "records/guid_request.h"

namespace halden {

class ProcessGuidProvider {
 public:
  // The process-wide provider, created on first use. After its destruction the
  // first call throws std::logic_error("Dead Reference Detected"); the next one
  // creates a fresh provider.
  static ProcessGuidProvider& Instance();

  // The GUID text, or empty text when the module is unavailable or answers 0.
  std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id);
  // The same text into out without a heap call; returns its length.
  std::size_t QueryProcessGuidInto(std::u16string_view path, std::uint32_t process_id,
                                   char16_t (&out)[kGuidReplyUnits]);

  ProcessGuidProvider(const ProcessGuidProvider&) = delete;
  ProcessGuidProvider& operator=(const ProcessGuidProvider&) = delete;

 private:
  friend void DestroyProcessGuidProviderForTest();

  ProcessGuidProvider();
  ~ProcessGuidProvider();
  // Runs at module unload.
  static void Destroy();
  // Under the load lock, once: finds, admits and loads the module and binds its export.
  bool _LoadModule();

  QueryGuidDataFn query_ = nullptr;
  std::uint32_t load_attempts_ = 0;
  bool available_ = false;
  CRITICAL_SECTION load_lock_;
  HMODULE module_ = nullptr;  // never freed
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

// Runs the unload-time destruction now, so tests can reach the dead reference.
void DestroyProcessGuidProviderForTest();

}  // namespace halden
