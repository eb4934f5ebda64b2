// Records and texts laid out so that the byte after each ends the readable
// memory: any read past what the agent gave faults and ends the program.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/agent_install_win.h"
#include "records/action_records.h"

namespace halden::testing {
namespace {

// Two pages, the second inaccessible; At(n) is the address of n bytes that end
// exactly at the boundary.
class GuardedPage {
 public:
  GuardedPage() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    EXPECT_NE(base_, nullptr);
    EXPECT_TRUE(VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old));
  }
  ~GuardedPage() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  void* Place(const void* bytes, std::size_t n) {
    char* at = base_ + page_ - n;
    std::memcpy(at, bytes, n);
    return at;
  }

 private:
  char* base_ = nullptr;
  DWORD page_ = 0;
};

// A text whose NUL is the last unit before the boundary.
struct GuardedText {
  explicit GuardedText(const std::u16string& text) {
    const std::u16string with_nul = text + u'\0';
    data = static_cast<const char16_t*>(page.Place(with_nul.data(), with_nul.size() * 2));
  }
  GuardedPage page;
  const char16_t* data = nullptr;
};

CountedString Counted(const GuardedText& t, std::size_t units, std::size_t extra_bytes = 0) {
  return CountedString{static_cast<std::uint16_t>(units * 2 + extra_bytes), 0, t.data};
}

TEST(GuardPages, NoReadCrossesTheEndOfARecordOrText) {
  AgentInstall agent;
  agent.WriteWhitelist(R"({"internet_ip": {"white_list": [{"ip": "10.0.0.1", "port": "1"}]},
    "internet_domain": {"white_list": [{"domain": "*.example.org", "port": "53"}]}})");
  GuardedText local(u"10.0.0.5:49152");
  GuardedText remote(u"10.0.0.9:443");
  GuardedText v6(u"[fe80::1]:443");
  GuardedText path(u"C:\\Windows\\System32\\svchost.exe");
  GuardedText md5(u"D41D8CD98F00B204E9800998ECF8427E");
  GuardedText command(u"svchost.exe -k netsvcs");
  GuardedText dns(u"LPCDNS|A|mail.example.org.");
  GuardedText empty(u"");
  GuardedText no_colon(u"nowhere");

  LoadedPlugin plugin;
  struct SocketCase {
    const char* name;
    std::uint32_t size;
    std::uint32_t family;
    CountedString remote;
    CountedString path;
  };
  const SocketCase sockets[] = {
      {"56 bytes", 56, 0, Counted(remote, 12), Counted(path, 31)},
      {"60 bytes", 60, 0, Counted(remote, 12), Counted(path, 31)},
      {"odd remote length", 60, 0, Counted(remote, 11, 1), Counted(path, 31)},
      {"remote length past its NUL is cut to the buffer's text", 60, 0, Counted(remote, 12), Counted(path, 31, 1)},
      {"ipv6", 60, 23, Counted(v6, 13), Counted(path, 31)},
      {"null remote with a length", 60, 0, CountedString{24, 0, nullptr}, Counted(path, 31)},
      {"null path with a length", 60, 0, Counted(remote, 12), CountedString{62, 0, nullptr}},
      {"empty texts", 60, 0, Counted(empty, 0), Counted(empty, 0)},
      {"remote without a colon", 56, 0, Counted(no_colon, 7), Counted(path, 31)},
  };
  for (const auto& c : sockets) {
    SCOPED_TRACE(c.name);
    SocketRecord r{};
    r.size = c.size;
    r.version = 1;
    r.family = c.family;
    r.local_endpoint = Counted(local, 14);
    r.remote_endpoint = c.remote;
    r.process_md5 = Counted(md5, 32);
    r.process_path = c.path;
    r.command_line = Counted(command, 22);
    r.process_id = 7;
    GuardedPage page;
    EXPECT_EQ(plugin.Notify(page.Place(&r, c.size)), 1u);
  }

  struct DnsCase {
    const char* name;
    std::uint32_t size;
    CountedString text;
  };
  const DnsCase queries[] = {
      {"40 bytes", 40, Counted(dns, 26)},
      {"44 bytes", 44, Counted(dns, 26)},
      {"odd length", 44, Counted(dns, 25, 1)},
      {"empty text", 44, Counted(empty, 0)},
      {"null text with a length", 44, CountedString{52, 0, nullptr}},
  };
  for (const auto& c : queries) {
    SCOPED_TRACE(c.name);
    DnsRecord r{};
    r.size = c.size;
    r.version = 1;
    r.process_md5 = Counted(md5, 32);
    r.process_path = Counted(path, 31);
    r.command_line = Counted(command, 22);
    r.dns_log = c.text;
    r.process_id = 9;
    GuardedPage page;
    const DWORD result = plugin.Notify(page.Place(&r, c.size));
    EXPECT_EQ(result, c.text.buffer && c.text.length ? 1u : 0u);
  }

  // The dispatcher reads only the leading field of an unknown record.
  GuardedPage page;
  const std::uint32_t unknown = 48;
  EXPECT_EQ(plugin.Notify(page.Place(&unknown, 4)), 0u);
}

}  // namespace
}  // namespace halden::testing
