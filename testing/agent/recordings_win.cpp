#include "agent/recordings_win.h"

#include "agent/files_win.h"
#include "common/win32.h"

namespace halden::testing {

doubles::AscoreRecording ReadFrameworkRecording(const std::u16string& path) {
  return doubles::ReadAscoreRecording(std::wstring(AsWide(path)));
}

doubles::GuidRecord ReadGuidRecording(const std::u16string& path) {
  return doubles::ReadGuidRecord(std::wstring(AsWide(path)));
}

std::size_t CountInFile(const std::u16string& path, std::string_view text) {
  const std::string bytes = ReadFileBytes(path);
  std::size_t n = 0;
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + text.size())) ++n;
  return n;
}

RecordingTail::RecordingTail(std::u16string path, std::vector<std::string> texts)
    : path_(std::move(path)), texts_(std::move(texts)), counts_(texts_.size()) {}

std::uint64_t RecordingTail::Count(std::size_t index) {
  Advance();
  return counts_[index];
}

void RecordingTail::Advance() {
  std::string bytes = ReadFileFrom(path_, offset_);
  // Only whole lines: the double may be writing the next one.
  const std::size_t end = bytes.rfind('\n');
  if (end == std::string::npos) return;
  bytes.resize(end + 1);
  offset_ += bytes.size();
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    for (std::size_t p = bytes.find(texts_[i]); p != std::string::npos; p = bytes.find(texts_[i], p + 1)) {
      ++counts_[i];
    }
  }
}

}  // namespace halden::testing
