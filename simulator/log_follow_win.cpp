#include "log_follow_win.h"

#include <cstring>
#include <utility>

namespace halden::sim {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::u16string Decode(const char* bytes, std::size_t count) {
  std::u16string text(count / 2, u'\0');
  if (!text.empty()) std::memcpy(&text[0], bytes, text.size() * 2);
  return text;
}

}  // namespace

LogFollower::LogFollower(std::u16string path) : path_(std::move(path)) {
  if (!Open()) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file_.get(), &size)) offset_ = static_cast<std::uint64_t>(size.QuadPart);
}

bool LogFollower::Open() {
  // Reading only, sharing everything: the plug-in's logger opens, writes,
  // cuts or renames its file as if this handle were not there.
  file_.reset(CreateFileW(AsWide(path_), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (!file_) return false;
  if (!GetFileInformationByHandle(file_.get(), &identity_)) identity_ = BY_HANDLE_FILE_INFORMATION{};
  offset_ = 0;
  return true;
}

void LogFollower::ReadToEnd() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size)) return;
  const auto end = static_cast<std::uint64_t>(size.QuadPart);
  if (end < offset_) {
    // Cut back in place: the part of a line read before the cut is a line.
    ++cuts_in_place_;
    EndPartialLine();
    offset_ = 0;
  }
  char buffer[64 * 1024];
  while (offset_ < end) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset_);
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return;
    DWORD read = 0;
    if (!ReadFile(file_.get(), buffer, sizeof buffer, &read, nullptr) || read == 0) break;
    // The byte-order mark at the start of a file is no part of a line.
    std::size_t skip = 0;
    if (offset_ == 0 && read >= 2 && static_cast<unsigned char>(buffer[0]) == 0xFF &&
        static_cast<unsigned char>(buffer[1]) == 0xFE) {
      skip = 2;
    }
    pending_.append(buffer + skip, read - skip);
    offset_ += read;
  }
  TakeLines();
}

void LogFollower::TakeLines() {
  static const char kEnd[4] = {'\r', 0, '\n', 0};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 4 <= pending_.size(); i += 2) {
    if (std::memcmp(pending_.data() + i, kEnd, 4) != 0) continue;
    lines_.push_back(Decode(pending_.data() + at, i - at));
    at = i + 4;
    i += 2;
  }
  pending_.erase(0, at);
}

void LogFollower::EndPartialLine() {
  if (pending_.size() >= 2) lines_.push_back(Decode(pending_.data(), pending_.size()));
  pending_.clear();
}

void LogFollower::Poll() {
  if (!file_) {
    if (!Open()) return;
    ReadToEnd();
    return;
  }
  ReadToEnd();
  // Another file at the name: the one followed was renamed away (and read
  // to its end just now); the new one is read from its start.
  UniqueFile now(CreateFileW(AsWide(path_), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!now || !GetFileInformationByHandle(now.get(), &info) || SameIdentity(info, identity_)) return;
  now.reset();
  // Lines it took between the read above and the rename.
  ReadToEnd();
  EndPartialLine();
  ++files_replaced_;
  if (Open()) ReadToEnd();
}

std::u16string LogFollower::rest() const { return Decode(pending_.data(), pending_.size()); }

}  // namespace halden::sim
