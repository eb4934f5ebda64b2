// Test double of the agent's ASCore.dll: hands out a reporting framework and
// report items whose operation tables have the agent's layout, and records
// every call that matters (and every one that must not happen) as JSON lines.
// Safe to call from many threads at once.
#include "common/win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ascore_record.h"
#include "record_file_win.h"
#include "report/framework_abi.h"

namespace {

using namespace halden::doubles;
namespace fw = halden::framework;
using fw::IRefCounted;
using fw::IReportFramework;
using fw::IReportItem;
using fw::TableEntry;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

// Read on every request, so a test can switch it between reports.
bool InMode(const char* name) {
  const std::wstring mode = Variable(kAscoreModeVariableW);
  return mode == std::wstring(name, name + std::char_traits<char>::length(name));
}
bool NoItemMode() { return InMode(kAscoreModeNoItem); }
bool RefuseSubmitMode() { return InMode(kAscoreModeRefuseSubmit); }

// Set once InitASFramework has finished its set-up.
std::atomic<bool> g_init_finished{false};

void AppendQuoted(std::string& out, const char* bytes, std::size_t count) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void AppendQuoted(std::string& out, const char* text) {
  if (!text) {
    out += "null";
    return;
  }
  AppendQuoted(out, text, std::char_traits<char>::length(text));
}

RecordFile g_recording;

void RecordLine(std::string line) {
  line += '\n';
  g_recording.Append(kAscoreRecordVariableW, line.data(), static_cast<DWORD>(line.size()));
}

void RecordUnexpected(const char* table, int slot) {
  RecordLine(std::string("{\"event\":\"unexpected\",\"table\":\"") + table +
             "\",\"slot\":" + std::to_string(slot) + "}");
}

struct Item {
  IReportItem abi;  // first: the plug-in's item pointer is this object's address
  std::int64_t id = 0;
  std::atomic<long> references{1};
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<std::string> attributes;  // each already a JSON object
};

Item* FromItem(IReportItem* self) { return reinterpret_cast<Item*>(self); }
Item* FromRefCounted(IRefCounted* self) {
  return reinterpret_cast<Item*>(reinterpret_cast<char*>(self) - offsetof(IReportItem, refcounted));
}

void AddAttribute(Item* item, std::string attribute) {
  AcquireSRWLockExclusive(&item->lock);
  item->attributes.push_back(std::move(attribute));
  ReleaseSRWLockExclusive(&item->lock);
}

std::string AttributePrefix(const char* name, const char* kind) {
  std::string out = "{\"name\":";
  AppendQuoted(out, name);
  out += ",\"kind\":\"";
  out += kind;
  out += "\",\"value\":";
  return out;
}

std::int32_t __stdcall SetIntAttr(IReportItem* self, const char* name, std::int32_t value) {
  AddAttribute(FromItem(self), AttributePrefix(name, "int") + std::to_string(value) + "}");
  return 0;
}

std::int32_t __stdcall SetStringAttr(IReportItem* self, const char* name, const char* value) {
  std::string attribute = AttributePrefix(name, "string");
  AppendQuoted(attribute, value);
  AddAttribute(FromItem(self), attribute + "}");
  return 0;
}

std::int32_t __stdcall SetDataAttr(IReportItem* self, const char* name, const void* data,
                                   std::uint32_t count) {
  std::string attribute = AttributePrefix(name, "data");
  AppendQuoted(attribute, static_cast<const char*>(data), data ? count : 0);
  attribute += ",\"count\":" + std::to_string(count) + "}";
  AddAttribute(FromItem(self), attribute);
  return 0;
}

// The reference-counted interface: only Release is the plug-in's to call.
std::int32_t __stdcall QueryInterface(IRefCounted*, const void*, void** out) {
  RecordUnexpected("refcounted", 0);
  if (out) *out = nullptr;
  return static_cast<std::int32_t>(0x80004002u);  // E_NOINTERFACE
}

std::uint32_t __stdcall AddRef(IRefCounted* self) {
  RecordUnexpected("refcounted", 1);
  return static_cast<std::uint32_t>(FromRefCounted(self)->references.fetch_add(1) + 1);
}

// Items are never freed, so a second release is recorded instead of crashing.
std::uint32_t __stdcall Release(IRefCounted* self) {
  Item* item = FromRefCounted(self);
  const long left = item->references.fetch_sub(1) - 1;
  RecordLine("{\"event\":\"release\",\"item\":" + std::to_string(item->id) +
             ",\"references\":" + std::to_string(left) + "}");
  return static_cast<std::uint32_t>(left < 0 ? 0 : left);
}

template <std::size_t N>
void __stdcall UnexpectedFrameworkSlot(IReportFramework*) {
  RecordUnexpected("framework", static_cast<int>(N));
}

template <std::size_t N>
void __stdcall UnexpectedItemSlot(IReportItem*) {
  RecordUnexpected("item", static_cast<int>(N));
}

template <std::size_t N>
void __stdcall UnexpectedRefCountedSlot(IRefCounted*) {
  RecordUnexpected("refcounted", static_cast<int>(N));
}

std::atomic<long> g_last_item_id{0};

IReportItem* __stdcall CreateReportItem(IReportFramework*);
std::int32_t __stdcall SubmitReportItem(IReportFramework*, IReportItem* item);

template <std::size_t... N>
std::vector<void*> FrameworkTable(std::index_sequence<N...>) {
  std::vector<void*> table{reinterpret_cast<void*>(&UnexpectedFrameworkSlot<N>)...};
  table[fw::kCreateReportItem] = TableEntry<fw::CreateReportItemFn>(&CreateReportItem);
  table[fw::kSubmitReportItem] = TableEntry<fw::SubmitReportItemFn>(&SubmitReportItem);
  return table;
}

template <std::size_t... N>
std::vector<void*> ItemTable(std::index_sequence<N...>) {
  std::vector<void*> table{reinterpret_cast<void*>(&UnexpectedItemSlot<N>)...};
  table[fw::kSetIntAttr] = TableEntry<fw::SetIntAttrFn>(&SetIntAttr);
  table[fw::kSetStringAttr] = TableEntry<fw::SetStringAttrFn>(&SetStringAttr);
  table[fw::kSetDataAttr] = TableEntry<fw::SetDataAttrFn>(&SetDataAttr);
  return table;
}

// A few slots past Release, so a call beyond the table is recorded too.
const std::vector<void*> g_refcounted_table{
    reinterpret_cast<void*>(&QueryInterface), reinterpret_cast<void*>(&AddRef),
    TableEntry<fw::ReleaseFn>(&Release), reinterpret_cast<void*>(&UnexpectedRefCountedSlot<3>),
    reinterpret_cast<void*>(&UnexpectedRefCountedSlot<4>)};
const std::vector<void*> g_framework_table =
    FrameworkTable(std::make_index_sequence<kAscoreFrameworkSlots>());
const std::vector<void*> g_item_table = ItemTable(std::make_index_sequence<kAscoreItemSlots>());

IReportFramework g_framework{g_framework_table.data()};

IReportItem* __stdcall CreateReportItem(IReportFramework*) {
  if (!g_init_finished.load(std::memory_order_acquire)) RecordUnexpected("early", fw::kCreateReportItem);
  if (NoItemMode()) {
    RecordLine("{\"event\":\"create\",\"item\":null}");
    return nullptr;
  }
  Item* item = new Item;
  item->abi.table = g_item_table.data();
  item->abi.refcounted.table = g_refcounted_table.data();
  item->id = g_last_item_id.fetch_add(1) + 1;
  RecordLine("{\"event\":\"create\",\"item\":" + std::to_string(item->id) + "}");
  return &item->abi;
}

// Takes the item over for delivery: holds a reference of its own while it
// "delivers" (records) the item, then drops it.
std::int32_t __stdcall SubmitReportItem(IReportFramework*, IReportItem* self) {
  if (!self) {
    RecordLine("{\"event\":\"submit\",\"item\":null,\"attributes\":[]}");
    return -1;
  }
  Item* item = FromItem(self);
  const bool refuse = RefuseSubmitMode();
  item->references.fetch_add(1);
  std::string line = "{\"event\":\"submit\",\"item\":" + std::to_string(item->id) +
                     (refuse ? ",\"refused\":true" : "") + ",\"attributes\":[";
  AcquireSRWLockShared(&item->lock);
  for (std::size_t i = 0; i < item->attributes.size(); ++i) {
    if (i) line += ',';
    line += item->attributes[i];
  }
  ReleaseSRWLockShared(&item->lock);
  RecordLine(line + "]}");
  item->references.fetch_sub(1);
  return refuse ? kAscoreRefusedResult : 0;
}

}  // namespace

// Says at every load whether this copy carries a signature, so that a test
// can tell that an unsigned copy was never even attached.
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  // Unloaded by FreeLibrary (not at process exit, where the lock may be held
  // by a thread that is gone): the recording is free for its reader at once.
  if (reason == DLL_PROCESS_DETACH && !reserved) g_recording.Close();
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const std::wstring log = Variable(kAscoreAttachVariableW);
  if (log.empty()) return TRUE;
  const auto* base = reinterpret_cast<const BYTE*>(self);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const bool is_signed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const char* line = is_signed ? "signed\n" : "unsigned\n";
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(std::char_traits<char>::length(line)), &written, nullptr);
    CloseHandle(file);
  }
  return TRUE;
}

// Stores the framework's interface in *out. The first argument is recorded
// only as null or not: the plug-in must pass null.
extern "C" std::int32_t __stdcall InitASFramework(void* first, IReportFramework** out) {
  static_cast<void>(TableEntry<fw::InitASFrameworkFn>(&InitASFramework));  // the declared signature
  RecordLine(std::string("{\"event\":\"init\",\"first_argument_null\":") +
             (first ? "false" : "true") + ",\"out_null\":" + (out ? "false" : "true") + "}");
  if (!out) return -1;
  g_init_finished.store(false, std::memory_order_release);
  *out = &g_framework;
  // A framework may hand out its interface before it is ready for calls.
  if (InMode(kAscoreModeSlowInit)) Sleep(kAscoreSlowInitMs);
  g_init_finished.store(true, std::memory_order_release);
  return 0;
}
