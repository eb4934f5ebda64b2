// What stands in the way of many threads reporting at once: the heap. Each
// case runs on one thread and then on N threads at once for the same
// window, and prints the threads' rate against N x one thread's rate (1.0
// is perfect scaling). Not a product measurement; bench.sh does not run it.
//
// usage: bench_heap [--reps N] [--threads N]
//   cases: arithmetic alone (the control), malloc/free, HeapAlloc on the process heap, HeapAlloc on a private
//   heap per thread (HEAP_NO_SERIALIZE), the jsoncpp socket floor, and the
//   floor again with operator new/delete on a private heap per thread.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "common/win32.h"

namespace {

// Off: operator new is malloc, as in the plug-in. On: each thread allocates
// from a heap of its own, made on first use and never shared.
std::atomic<bool> g_private_new{false};
thread_local HANDLE t_heap = nullptr;

HANDLE ThreadHeap() {
  if (!t_heap) t_heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
  return t_heap;
}

// A block remembers where it came from, so that delete finds its heap even
// after the switch flips.
struct alignas(16) BlockHead {
  HANDLE heap;
};

void* Allocate(std::size_t size) {
  const HANDLE heap = g_private_new.load(std::memory_order_relaxed) ? ThreadHeap() : nullptr;
  void* raw = heap ? HeapAlloc(heap, 0, size + sizeof(BlockHead)) : std::malloc(size + sizeof(BlockHead));
  if (!raw) throw std::bad_alloc();
  static_cast<BlockHead*>(raw)->heap = heap;
  return static_cast<BlockHead*>(raw) + 1;
}

void Free(void* p) {
  if (!p) return;
  BlockHead* head = static_cast<BlockHead*>(p) - 1;
  if (head->heap) {
    HeapFree(head->heap, 0, head);
  } else {
    std::free(head);
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace halden::bench {
namespace {

std::atomic<std::size_t> g_sink{0};

// A jsoncpp socket record built from UTF-8 texts, wrapped in the envelope and
// serialised with the styled writer: heap work of the kind the plug-in did
// before it wrote envelopes directly.
// The texts of the records the plug-in reports, already in UTF-8: the floor
// starts from them.
struct SocketTexts {
  std::string command = "svchost.exe -k netsvcs";
  std::string dip = "10.0.0.9";
  std::string dport = "444";
  std::string pid = "1234";
  std::string guid = "{GUID-1234}";
  std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
  std::string name = "svchost.exe";
  std::string path = "C:\\Windows\\System32\\svchost.exe";
  std::string sip = "10.0.0.5";
  std::string sport = "49152";
  std::string time = "2024-05-06 07:08:09";
  std::string user;
};

inline std::size_t StyledEnvelope(const Json::Value& record, const char* module) {
  Json::Value envelope(Json::objectValue);
  envelope["module"] = module;
  envelope["logdata"].append(record);
  envelope["version"] = "2.0";
  Json::StyledWriter writer;
  return writer.write(envelope).size();
}

inline std::size_t SocketFloor(const SocketTexts& t) {
  Json::Value log;
  log["collectpoint"] = "as.dc.network.socket";
  log["business"].append("edr");
  log["time"] = t.time;
  log["user"] = t.user;
  log["process_path"] = t.path;
  log["process_name"] = t.name;
  log["command"] = t.command;
  log["process_md5"] = t.md5;
  log["proto"] = "TCP";
  log["sipv6"] = "";
  log["dipv6"] = "";
  log["addr_type"] = "IPV4";
  log["sip"] = t.sip;
  log["dip"] = t.dip;
  log["sport"] = t.sport;
  log["dport"] = t.dport;
  log["pid"] = t.pid;
  log["process_guid"] = t.guid;
  return StyledEnvelope(log, "network_socket");
}


// The socket floor, for a user named as on the benchmark's machine.
std::size_t RootSocketFloor() {
  static const SocketTexts texts = [] {
    SocketTexts t;
    t.user = "root";
    return t;
  }();
  return SocketFloor(texts);
}

template <class Action>
void Case(const std::string& name, unsigned threads, int reps, Action&& action) {
  constexpr double kWindowMs = 100;
  std::vector<double> single, many;
  for (int rep = 0; rep < reps; ++rep) {
    // A thread of its own for the single run too, so both pay the same for a
    // private heap (made by each thread's first call, one of millions).
    single.push_back(RunThreads(1, kWindowMs, action).Rate());
    many.push_back(RunThreads(threads, kWindowMs, action).Rate());
  }
  // ns per call: one thread's time per call, and the threads' wall time per call.
  const double one = 1e9 / Median(single);
  const double all = 1e9 / Median(many);
  const double ratio = one / (all * threads);
  PrintRow(name, FormatTime(all) + " per call from " + std::to_string(threads) + " threads",
           "one thread: " + FormatTime(one) + " per call", Format("%.4f", ratio), "-", "-");
}

int Run(int argc, char** argv) {
  int reps = 5;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  unsigned threads = std::clamp<unsigned>(info.dwNumberOfProcessors, 1, 16);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--threads") threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
  }

  // The control, about as long as the floor and sharing nothing: what the
  // machine's cores allow under Wine.
  Case("arithmetic only, nothing shared", threads, reps, [] {
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) x = x * 1664525u + 1013904223u;
    volatile std::uint32_t kept = x;  // local: the loop is not optimised away
    static_cast<void>(kept);
  });
  Case("malloc + free of 48 bytes", threads, reps, [] {
    void* p = std::malloc(48);
    g_sink += reinterpret_cast<std::uintptr_t>(p) & 1;
    std::free(p);
  });
  const HANDLE process_heap = GetProcessHeap();
  Case("HeapAlloc + HeapFree, process heap", threads, reps, [process_heap] {
    void* p = HeapAlloc(process_heap, 0, 48);
    g_sink += reinterpret_cast<std::uintptr_t>(p) & 1;
    HeapFree(process_heap, 0, p);
  });
  Case("HeapAlloc + HeapFree, a private heap per thread", threads, reps, [] {
    void* p = HeapAlloc(ThreadHeap(), 0, 48);
    g_sink += reinterpret_cast<std::uintptr_t>(p) & 1;
    HeapFree(ThreadHeap(), 0, p);
  });
  Case("interlocked increment of one shared counter", threads, reps, [] {
    static volatile LONG counter = 0;
    InterlockedIncrement(&counter);
  });
  Case("socket floor (jsoncpp), operator new = malloc", threads, reps, [] { g_sink += RootSocketFloor(); });
  g_private_new = true;
  Case("socket floor (jsoncpp), operator new on a private heap per thread", threads, reps,
       [] { g_sink += RootSocketFloor(); });
  g_private_new = false;
  return 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) { return halden::bench::Run(argc, argv); }
