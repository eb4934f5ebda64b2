#include <memory>
#include <vector>

#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"

#include <aclapi.h>
#include "file_io.h"

namespace halden::tool {

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  std::u16string message = length ? std::u16string(AsUtf16(text), length) : std::u16string();
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.' ||
                              message.back() == u' ')) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(code);
  return Utf16ToUtf8(message) + " (system error " + std::to_string(code) + ")";
}

std::string Because(const std::string& what, const std::u16string& path) {
  const DWORD code = GetLastError();
  return what + " " + Utf16ToUtf8(path) + ": " + SystemMessage(code) + ".";
}

}  // namespace

bool ReadFileBytes(const std::u16string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = Because("Cannot open", path);
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    error = Because("Cannot read the size of", path);
    return false;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxToolFileSize) {
    error = "The file " + Utf16ToUtf8(path) + " is larger than 64 MiB, far too large for a whitelist.";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr)) {
      error = Because("Cannot read", path);
      return false;
    }
    if (read == 0) break;
    done += read;
  }
  bytes.resize(done);
  return true;
}

bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error, bool force) {
  const std::u16string temporary = path + u".tmp-" + AsciiToUtf16(std::to_string(GetCurrentProcessId()));
  {
    UniqueFile file(CreateFileW(AsWide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      error = Because("Cannot create", temporary);
      return false;
    }
    DWORD written = 0;
    if ((!bytes.empty() &&
         (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
          written != bytes.size())) ||
        !FlushFileBuffers(file.get())) {
      error = Because("Cannot write", temporary);
      file.reset();
      DeleteFileW(AsWide(temporary));
      return false;
    }
  }
  // Windows never replaces a read-only file; asked to, the attribute goes first.
  if (force) {
    const DWORD attributes = GetFileAttributesW(AsWide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(AsWide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  if (!MoveFileExW(AsWide(temporary), AsWide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Because("Cannot replace", path);
    DeleteFileW(AsWide(temporary));
    return false;
  }
  return true;
}

std::string ProtectedOutput(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::string();
  if (attributes & FILE_ATTRIBUTE_READONLY) return Utf16ToUtf8(path) + " is read-only";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  UniqueFile file(CreateFileW(AsWide(path), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file || GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                               nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::string();
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  // The account itself, or the owner it gives new objects (the administrators
  // group for an elevated administrator on some versions).
  UniqueHandle token;
  if (!owner || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::string();
  const auto token_sid = [&token](TOKEN_INFORMATION_CLASS which) -> std::vector<BYTE> {
    DWORD size = 0;
    GetTokenInformation(token.get(), which, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), which, buffer.data(), size, &size)) buffer.clear();
    return buffer;
  };
  const std::vector<BYTE> user = token_sid(TokenUser);
  const std::vector<BYTE> default_owner = token_sid(TokenOwner);
  if (!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) {
    return std::string();
  }
  if (!default_owner.empty() &&
      EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner)) {
    return std::string();
  }
  return Utf16ToUtf8(path) + " belongs to another account";
}

bool ReadSecurityDescriptor(const std::u16string& path, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  UniqueFile file(CreateFileW(AsWide(path), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    error = Because("Cannot open", path);
    return false;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    error = Because("Cannot read the access list of", path);
    return false;
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  // GetSecurityInfo hands out the self-relative form.
  const DWORD length = GetSecurityDescriptorLength(descriptor);
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
  out.assign(bytes, bytes + length);
  return true;
}

bool SameFile(const std::u16string& a, const std::u16string& b) {
  const auto identity = [](const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
    UniqueFile file(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.get(), info);
  };
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return identity(a, &first) && identity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace halden::tool
