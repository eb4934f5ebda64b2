#include "sim_machine_win.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace halden::sim {

namespace {

constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Haldensafe.exe";
constexpr wchar_t kPathValue[] = L"Path";
constexpr wchar_t kSharedBlockName[] = L"Global\\SHARE_{82EC62E7-5AD5-443f-BF17-6A3F5A563271}";
constexpr DWORD kSharedBlockSize = 64;
constexpr wchar_t kIpChangeEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr wchar_t kDomainChangeEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain";

// ntdll's query of an event's state: the only way to see whether a waiter
// took an auto-reset signal without taking it ourselves.
struct EventBasicInformation {
  LONG type;
  LONG state;
};
using NtQueryEventFn = LONG(NTAPI*)(HANDLE event, int information_class, void* information,
                                    ULONG length, ULONG* returned);
constexpr int kEventBasicInformation = 0;

NtQueryEventFn QueryEventFunction() {
  static const NtQueryEventFn query = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<NtQueryEventFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryEvent")))
                 : nullptr;
  }();
  return query;
}

// -1 when the state cannot be read.
int EventState(HANDLE event) {
  const NtQueryEventFn query = QueryEventFunction();
  if (!query || !event) return -1;
  EventBasicInformation information{};
  if (query(event, kEventBasicInformation, &information, sizeof information, nullptr) < 0) return -1;
  return information.state != 0 ? 1 : 0;
}

std::u16string LogPathForThisProcess() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) {
    return std::u16string();
  }
  const std::u16string exe = ExecutablePath();
  const std::size_t slash = exe.find_last_of(u"\\/");
  const std::u16string name = slash == std::u16string::npos ? exe : exe.substr(slash + 1);
  return std::u16string(AsUtf16(folder)) + u"\\HaldenCorvane6\\HaldenEntNetLogPlugin-" + name + u".log";
}

}  // namespace

DWORD InstallDirValue::Set(const std::u16string& directory) {
  Restore();
  UniqueRegKey key;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, nullptr, 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), &disposition);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  created_key_ = disposition == REG_CREATED_NEW_KEY;

  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key.get(), kPathValue, nullptr, &type, nullptr, &size);
  had_value_ = status == ERROR_SUCCESS;
  previous_data_.assign(size, 0);
  if (had_value_ && size > 0) {
    status = RegQueryValueExW(key.get(), kPathValue, nullptr, &type, previous_data_.data(), &size);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    previous_data_.resize(size);
  }
  previous_type_ = type;

  const auto bytes = static_cast<DWORD>((directory.size() + 1) * sizeof(char16_t));
  status = RegSetValueExW(key.get(), kPathValue, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(directory.c_str()), bytes);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  set_ = true;
  return 0;
}

std::string InstallDirValue::Restore() {
  if (!set_) return std::string();
  set_ = false;
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    return "the registry value is gone already";
  }
  if (had_value_) {
    RegSetValueExW(key.get(), kPathValue, 0, previous_type_, previous_data_.data(),
                   static_cast<DWORD>(previous_data_.size()));
    return "registry value restored to its previous data";
  }
  RegDeleteValueW(key.get(), kPathValue);
  if (!created_key_) return "registry value removed";
  DWORD subkeys = 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                   nullptr, nullptr, nullptr, nullptr);
  key.reset();
  if (subkeys == 0 && values == 0) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPathsKey);
    return "registry value and its key removed";
  }
  return "registry value removed";
}

DWORD SimulatedSharedBlock::Create(bool* existed) {
  // The same access list as the plug-in's own: system and administrators only.
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)",
                                                            SDDL_REVISION_1, &raw, nullptr)) {
    return GetLastError();
  }
  UniqueLocal<void> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                    kSharedBlockSize, kSharedBlockName));
  if (!mapping_) return GetLastError();
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, kSharedBlockSize));
  if (!view_) return GetLastError();
  return 0;
}

void SimulatedSharedBlock::SetSocket(std::uint32_t on) {
  InterlockedExchange(static_cast<volatile LONG*>(view_.get()), static_cast<LONG>(on));
}

void SimulatedSharedBlock::SetDns(std::uint32_t on) {
  InterlockedExchange(static_cast<volatile LONG*>(view_.get()) + 1, static_cast<LONG>(on));
}

std::uint32_t SimulatedSharedBlock::Socket() const {
  return static_cast<const volatile std::uint32_t*>(view_.get())[0];
}

std::uint32_t SimulatedSharedBlock::Dns() const {
  return static_cast<const volatile std::uint32_t*>(view_.get())[1];
}

DWORD WhitelistChangeEvents::Create(bool* existed) {
  ip_.reset(CreateEventW(nullptr, FALSE, FALSE, kIpChangeEvent));
  if (!ip_) return GetLastError();
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  domain_.reset(CreateEventW(nullptr, FALSE, FALSE, kDomainChangeEvent));
  if (!domain_) return GetLastError();
  *existed = *existed || GetLastError() == ERROR_ALREADY_EXISTS;
  return 0;
}

void WhitelistChangeEvents::Signal(bool ip, bool domain) {
  if (ip) SetEvent(ip_.get());
  if (domain) SetEvent(domain_.get());
}

bool WhitelistChangeEvents::WaitTaken(DWORD timeout_ms, DWORD fallback_ms, DWORD* waited_ms,
                                      bool* could_look) const {
  const ULONGLONG start = GetTickCount64();
  *could_look = EventState(ip_.get()) >= 0 && EventState(domain_.get()) >= 0;
  if (!*could_look) {
    Sleep(fallback_ms);
    *waited_ms = static_cast<DWORD>(GetTickCount64() - start);
    return false;
  }
  for (;;) {
    const bool pending = EventState(ip_.get()) == 1 || EventState(domain_.get()) == 1;
    *waited_ms = static_cast<DWORD>(GetTickCount64() - start);
    if (!pending) return true;
    if (*waited_ms >= timeout_ms) return false;
    Sleep(5);
  }
}

DWORD WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  // The plug-in opens the file without sharing while it reloads a list; the
  // writer waits for that read to end, as the agent's own writer has to.
  UniqueFile file;
  for (int attempt = 0; attempt < 300; ++attempt) {
    file.reset(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  if (!file) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return GetLastError();
  }
  return written == bytes.size() ? 0 : ERROR_WRITE_FAULT;
}

DWORD MakeDirectory(const std::u16string& path) {
  if (CreateDirectoryW(AsWide(path), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  return GetLastError();
}

std::u16string CurrentInstallDir() {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::u16string();
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), kPathValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size < sizeof(char16_t)) {
    return std::u16string();
  }
  std::u16string value(size / sizeof(char16_t), u'\0');
  if (RegQueryValueExW(key.get(), kPathValue, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]),
                       &size) != ERROR_SUCCESS) {
    return std::u16string();
  }
  value.resize(std::min<std::size_t>(value.size(), size / sizeof(char16_t)));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

std::string ReadWholeFile(const std::u16string& path) { return ReadFileFrom(path, 0); }

std::string ReadFileFrom(const std::u16string& path, std::uint64_t offset) {
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::string();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) <= offset) {
    return std::string();
  }
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return std::string();
  std::string bytes(static_cast<std::size_t>(static_cast<std::uint64_t>(size.QuadPart) - offset), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!ReadFile(file.get(), &bytes[done], want, &got, nullptr) || got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

DiagnosticLogTail::DiagnosticLogTail()
    : path_(LogPathForThisProcess()), start_(path_.empty() ? 0 : ReadWholeFile(path_).size()) {}

std::vector<std::u16string> DiagnosticLogTail::NewLines() const {
  std::vector<std::u16string> lines;
  if (path_.empty()) return lines;
  const std::string bytes = ReadWholeFile(path_);
  // A file that shrank was cut back to its byte-order mark; one that was
  // empty starts with the mark.
  std::size_t from = bytes.size() >= start_ ? static_cast<std::size_t>(start_) : 0;
  if (from < 2 && bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    from = 2;
  }
  if (bytes.size() <= from) return lines;
  std::u16string text((bytes.size() - from) / 2, u'\0');
  std::memcpy(&text[0], bytes.data() + from, text.size() * 2);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::u16string FullPath(const std::u16string& path) {
  const DWORD needed = GetFullPathNameW(AsWide(path), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::u16string full(needed, u'\0');
  const DWORD written = GetFullPathNameW(AsWide(path), needed, AsWide(&full[0]), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

std::u16string ExecutablePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD written = GetModuleFileNameW(nullptr, AsWide(&path[0]), static_cast<DWORD>(path.size()));
    // A short buffer is filled without a terminator and the call returns its size.
    if (written < path.size()) {
      path.resize(written);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace halden::sim
