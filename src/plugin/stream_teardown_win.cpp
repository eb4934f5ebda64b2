// Keeps the last flush of the standard streams from costing a TLS slot per load.
//
// jsoncpp includes <iostream>, so the DLL's own copy of the standard streams is
// flushed when the last std::ios_base::Init goes at unload. std::cerr and
// std::wcerr are unit-buffered, and an ostream sentry of a unit-buffered
// stream asks std::uncaught_exception(), whose per-thread record lives in the
// runtime's emulated TLS: its first use in a module takes a TlsAlloc slot and
// a semaphore that are never given back. A process has 1,088 slots, so an
// agent that loads and unloads the plug-in ~1,100 times would abort.
//
// This object is constructed before every other static object of the DLL and
// destroyed after them; the streams are never written to by the plug-in, so
// they lose nothing by not being unit-buffered at the very end.
#include <ios>
#include <iostream>

namespace halden {
namespace {

class StreamTeardown {
 public:
  StreamTeardown() = default;
  StreamTeardown(const StreamTeardown&) = delete;
  StreamTeardown& operator=(const StreamTeardown&) = delete;
  ~StreamTeardown() {
    std::cerr.unsetf(std::ios_base::unitbuf);
    std::wcerr.unsetf(std::ios_base::unitbuf);
    // init_ goes next: the last Init, so its flush runs now, without a sentry's question.
  }

 private:
  std::ios_base::Init init_;  // the streams exist for the destructor's whole run
};

// 101: the first priority open to programs, so constructed first and destroyed last.
__attribute__((init_priority(101))) StreamTeardown g_stream_teardown;

}  // namespace
}  // namespace halden
