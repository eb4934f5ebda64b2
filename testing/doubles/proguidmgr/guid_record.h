#pragma once
// What the ProGuidMgr.dll double shares with its tests: the environment that
// steers it, the text it answers, and a reader for the request blocks it records.
// Offsets are spelled out here instead of borrowed from the product, so a
// mistake in the product's layout cannot hide in its own test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace halden::doubles {

// normal | zero | unterminated | garbage-then-ok; anything else is normal.
constexpr wchar_t kGuidModeVariable[] = L"HALDEN_GUID_DOUBLE_MODE";
// File to which every request block is appended; nothing is recorded without it.
// Kept open between records as the ASCore double keeps its own (ascore_record.h):
// under Wine a fresh recording needs a new name while the double is loaded.
constexpr wchar_t kGuidRecordVariable[] = L"HALDEN_GUID_DOUBLE_RECORD";
// "fail": the module refuses to initialise, so loading it fails.
constexpr wchar_t kGuidAttachVariable[] = L"HALDEN_GUID_DOUBLE_ATTACH";

constexpr std::size_t kRequestBytes = 1084;
constexpr std::size_t kReplyUnits = 128;
constexpr std::size_t kTextOffset = 8;
constexpr std::size_t kTextUnits = 17;
constexpr std::size_t kPathOffset = 42;
constexpr std::size_t kPathUnits = 520;
constexpr std::size_t kTailOffset = 1082;

// The double's answer for a process: "{GUID-<decimal id>}".
inline std::u16string GuidTextForProcess(std::uint32_t process_id) {
  std::u16string text = u"{GUID-";
  for (char c : std::to_string(process_id)) text += static_cast<char16_t>(c);
  text += u'}';
  return text;
}

// What the double writes in the "zero" mode before it fails the call.
constexpr char16_t kStaleReply[] = u"{STALE-REPLY}";
// Every unit of the reply in the "unterminated" mode: never NUL.
inline char16_t UnterminatedUnit(std::size_t index) {
  return static_cast<char16_t>(u'a' + index % 26);
}

class RecordedRequest {
 public:
  explicit RecordedRequest(const unsigned char* bytes) {
    for (std::size_t i = 0; i < kRequestBytes; ++i) bytes_[i] = bytes[i];
  }

  std::uint32_t ProcessId() const { return U32(0); }
  std::uint32_t Reserved() const { return U32(4); }
  std::uint16_t Tail() const { return Unit(kTailOffset); }
  char16_t TextUnit(std::size_t i) const { return Unit(kTextOffset + 2 * i); }
  char16_t PathUnit(std::size_t i) const { return Unit(kPathOffset + 2 * i); }
  // The path field up to its first NUL (all 520 units when there is none).
  std::u16string Path() const {
    std::u16string path;
    for (std::size_t i = 0; i < kPathUnits && PathUnit(i) != 0; ++i) path += PathUnit(i);
    return path;
  }
  // True when every unit of the path field from index on is NUL.
  bool PathZeroFrom(std::size_t index) const {
    for (std::size_t i = index; i < kPathUnits; ++i) {
      if (PathUnit(i) != 0) return false;
    }
    return true;
  }
  bool TextFieldZero() const {
    for (std::size_t i = 0; i < kTextUnits; ++i) {
      if (TextUnit(i) != 0) return false;
    }
    return true;
  }
  const std::array<unsigned char, kRequestBytes>& bytes() const { return bytes_; }

 private:
  std::uint16_t Unit(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::uint32_t U32(std::size_t offset) const {
    return static_cast<std::uint32_t>(Unit(offset)) | static_cast<std::uint32_t>(Unit(offset + 2)) << 16;
  }
  std::array<unsigned char, kRequestBytes> bytes_{};
};

// Every block the double recorded, in call order. ok is false when the file
// is missing or ends in a partial block.
struct GuidRecord {
  bool ok = false;
  std::vector<RecordedRequest> requests;
};

inline GuidRecord ReadGuidRecord(const std::wstring& path) {
  GuidRecord record;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return record;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() % kRequestBytes != 0) return record;
  for (std::size_t at = 0; at < bytes.size(); at += kRequestBytes) {
    record.requests.emplace_back(reinterpret_cast<const unsigned char*>(bytes.data() + at));
  }
  record.ok = true;
  return record;
}

}  // namespace halden::doubles
