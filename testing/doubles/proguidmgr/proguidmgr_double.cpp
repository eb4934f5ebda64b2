// Test double of the agent's ProGuidMgr.dll: answers QueryGuidData with a text
// made from the process id, misbehaves on request, and records every request
// block it is given. Safe to call from many threads at once.
#include "common/win32.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "guid_record.h"
#include "record_file_win.h"

namespace {

using namespace halden::doubles;

enum class Mode { kNormal, kZero, kUnterminated, kGarbageThenOk, kSilent };

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

// Read on every call, so a test can change the behaviour between lookups.
Mode CurrentMode() {
  const std::wstring mode = Variable(kGuidModeVariable);
  if (mode == L"zero") return Mode::kZero;
  if (mode == L"unterminated") return Mode::kUnterminated;
  if (mode == L"garbage-then-ok") return Mode::kGarbageThenOk;
  if (mode == L"silent") return Mode::kSilent;
  return Mode::kNormal;
}

RecordFile g_recording;

void Record(const void* request) {
  g_recording.Append(kGuidRecordVariable, request, static_cast<DWORD>(kRequestBytes));
}

void Fill(char16_t* reply, char16_t unit) {
  for (std::size_t i = 0; i < kReplyUnits; ++i) reply[i] = unit;
}

void WriteText(char16_t* reply, const std::u16string& text) {
  std::memcpy(reply, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

std::uint32_t ProcessIdOf(const void* request) {
  std::uint32_t id;
  std::memcpy(&id, request, sizeof id);
  return id;
}

}  // namespace

// A loader's view of a broken module: the load itself fails (ERROR_DLL_INIT_FAILED).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH && Variable(kGuidAttachVariable) == L"fail") return FALSE;
  // Unloaded by FreeLibrary (not at process exit, where the lock may be held
  // by a thread that is gone): the recording is free for its reader at once.
  if (reason == DLL_PROCESS_DETACH && !reserved) g_recording.Close();
  return TRUE;
}

extern "C" std::int32_t __stdcall QueryGuidData(const void* request, char16_t* reply) {
  if (request == nullptr || reply == nullptr) return 0;
  Record(request);
  const std::uint32_t id = ProcessIdOf(request);
  switch (CurrentMode()) {
    case Mode::kZero:
      Fill(reply, u'#');
      WriteText(reply, kStaleReply);
      return 0;
    case Mode::kUnterminated:
      for (std::size_t i = 0; i < kReplyUnits; ++i) reply[i] = UnterminatedUnit(i);
      return 1;
    case Mode::kGarbageThenOk:
      Fill(reply, u'#');
      WriteText(reply, GuidTextForProcess(id));
      return 1;
    case Mode::kSilent:  // success without a word in the reply
      return 1;
    case Mode::kNormal:
      break;
  }
  WriteText(reply, GuidTextForProcess(id));
  return 1;
}
