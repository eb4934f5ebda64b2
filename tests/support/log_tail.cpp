#include "support/log_tail.h"

#include <cstring>

#include "common/text.h"

namespace halden::testing {

// The log's bytes as they are now; each platform has its own.
std::string CurrentLogBytes();

namespace {

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Length of "[yyyy-mm-dd hh:mm:ss:mmm][" before the level name.
constexpr std::size_t kTimePart = 26;

std::u16string StripPrefix(const std::u16string& line) {
  const std::size_t close = line.find(u"] ", kTimePart);
  return close == std::u16string::npos ? line : line.substr(close + 2);
}

}  // namespace

LogTail::LogTail() : start_(CurrentLogBytes().size()) {}

std::vector<std::u16string> LogTail::Lines() const {
  const std::string bytes = CurrentLogBytes();
  // Skip the byte-order mark, also after a cut back to it.
  const std::size_t from = bytes.size() >= start_ && start_ >= 2 ? start_ : 2;
  std::u16string text;
  if (bytes.size() > from) {
    text.resize((bytes.size() - from) / 2);
    std::memcpy(&text[0], bytes.data() + from, text.size() * 2);
  }
  return SplitLines(text);
}

std::vector<std::u16string> LogTail::Messages() const {
  std::vector<std::u16string> out;
  for (const auto& line : Lines()) out.push_back(StripPrefix(line));
  return out;
}

std::u16string LevelAndMessage(const std::u16string& line) {
  const std::size_t close = line.find(u"] ", kTimePart);
  if (line.size() < kTimePart || close == std::u16string::npos) return line;
  return line.substr(kTimePart, close - kTimePart) + u" " + line.substr(close + 2);
}

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

}  // namespace halden::testing
