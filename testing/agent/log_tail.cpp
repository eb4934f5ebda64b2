#include "agent/log_tail.h"

#include <cstring>
#include <set>

#include "common/text.h"

namespace halden::testing {

// The log's bytes as they are now; each platform has its own.
std::string CurrentLogBytes();

namespace {

// Length of "[yyyy-mm-dd hh:mm:ss:mmm][" before the level name.
constexpr std::size_t kTimePart = 26;

std::u16string StripPrefix(const std::u16string& line) {
  const std::size_t close = line.find(u"] ", kTimePart);
  return close == std::u16string::npos ? line : line.substr(close + 2);
}

// The line each load (and each new file) starts with; tests of other lines
// should not have to know in which test the module's logger was made.
bool IsVersionLine(const std::u16string& line) {
  const std::u16string message = StripPrefix(line);
  return message.rfind(u"HaldenEntNetLogPlugin ", 0) == 0 && message.find(u" started in ") != std::u16string::npos;
}

bool StartsWithMark(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

}  // namespace

LogTail::LogTail(Which which) : start_(CurrentLogBytes().size()), which_(which) {}

std::vector<std::u16string> LogTail::LinesAndRest(std::u16string* rest) const {
  const std::string bytes = CurrentLogBytes();
  // A log that shrank was cut back to its byte-order mark; the mark itself is
  // never part of a line.
  std::size_t from = bytes.size() >= start_ ? start_ : 0;
  if (from < 2 && StartsWithMark(bytes)) from = 2;
  std::u16string text;
  if (bytes.size() > from) {
    text.resize((bytes.size() - from) / 2);
    std::memcpy(&text[0], bytes.data() + from, text.size() * 2);
  }
  std::vector<std::u16string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(u"\r\n", at)) != std::u16string::npos; at = end + 2) {
    std::u16string line = text.substr(at, end - at);
    if (which_ == kAllLines || !IsVersionLine(line)) lines.push_back(std::move(line));
  }
  *rest = text.substr(at);
  return lines;
}

std::vector<std::u16string> LogTail::Lines() const {
  std::u16string rest;
  return LinesAndRest(&rest);
}

std::vector<std::u16string> LogTail::Messages() const {
  std::vector<std::u16string> out;
  for (const auto& line : Lines()) out.push_back(StripPrefix(line));
  return out;
}

std::vector<std::string> LogTail::LevelAndMessages() const {
  std::vector<std::string> out;
  for (const auto& line : Lines()) out.push_back(Narrow(LevelAndMessage(line)));
  return out;
}

bool LogTail::Shrunk() const { return CurrentLogBytes().size() < start_; }

std::u16string LevelAndMessage(const std::u16string& line) {
  const std::size_t close = line.find(u"] ", kTimePart);
  if (line.size() < kTimePart || close == std::u16string::npos) return line;
  return line.substr(kTimePart, close - kTimePart) + u" " + line.substr(close + 2);
}

bool IsWholeLogLine(const std::u16string& line) {
  static const char16_t kShape[] = u"[0000-00-00 00:00:00:000][";
  if (line.size() < kTimePart) return false;
  for (std::size_t i = 0; i < kTimePart; ++i) {
    const char16_t want = kShape[i];
    const char16_t got = line[i];
    if (want == u'0' ? (got < u'0' || got > u'9') : got != want) return false;
  }
  const std::size_t close = line.find(u"] ", kTimePart);
  if (close == std::u16string::npos) return false;
  static const std::set<std::u16string> kLevels = {u"DEBUG", u"TRACE", u"WARNING",
                                                   u"ERROR", u"FATAL", u"INFO"};
  return kLevels.count(line.substr(kTimePart, close - kTimePart)) != 0;
}

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

}  // namespace halden::testing
