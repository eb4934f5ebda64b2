#include "records/process_guid_win.h"

#include <algorithm>
#include <iterator>

#include "common/agent_contract.h"
#include "threading/construction_lock_win.h"

namespace halden {

namespace {

ProcessWide<ProcessGuidProvider> g_provider{UnloadOrder::kProcessGuids};

}  // namespace

ProcessGuidProvider& ProcessGuidProvider::Instance() {
  if (ProcessGuidProvider* existing = g_provider.get()) return *existing;
  auto guard = AcquireConstructionLock();  // released also when the dead reference is raised
  if (ProcessGuidProvider* existing = g_provider.get()) return *existing;
  // Raises the dead reference, every time, once the provider was destroyed.
  return g_provider.Emplace();
}

std::u16string ProcessGuidProvider::QueryProcessGuid(std::u16string_view path,
                                                     std::uint32_t process_id) {
  char16_t reply[kGuidReplyUnits];
  const std::size_t n = QueryProcessGuidInto(path, process_id, reply);
  return std::u16string(reply, n);
}

std::size_t ProcessGuidProvider::QueryProcessGuidInto(std::u16string_view path,
                                                      std::uint32_t process_id,
                                                      char16_t (&out)[kGuidReplyUnits]) {
  out[0] = u'\0';
  auto query = reinterpret_cast<QueryGuidDataFn>(module_.Export());
  if (!query) {
    // A module that is missing now may come with an agent update: looked for
    // again after a back-off, never on every lookup.
    query = reinterpret_cast<QueryGuidDataFn>(module_.Bind());
    if (!query) return 0;
  }

  GuidRequest request;
  FillGuidRequest(request, process_id, path);
  // Cleared, so that a module that answers success without writing a reply
  // yields an empty GUID rather than whatever the buffer held.
  std::fill(std::begin(out), std::end(out), u'\0');
  if (query(&request, out) == 0) {
    out[0] = u'\0';
    return 0;
  }
  const std::size_t n = GuidReplyLength(out);
  out[n] = u'\0';
  return n;
}

std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id) {
  return ProcessGuidProvider::Instance().QueryProcessGuid(path, process_id);
}

std::u16string ProcessGuidSource::QueryProcessGuid(std::u16string_view path,
                                                   std::uint32_t process_id) {
  return halden::QueryProcessGuid(path, process_id);
}

std::size_t ProcessGuidSource::QueryProcessGuidInto(std::u16string_view path,
                                                    std::uint32_t process_id,
                                                    char16_t (&out)[kGuidReplyUnits]) {
  return ProcessGuidProvider::Instance().QueryProcessGuidInto(path, process_id, out);
}

}  // namespace halden
