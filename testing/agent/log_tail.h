#pragma once
// Reads the lines that the process-wide logger (or the plug-in, under Wine:
// the same file) wrote since this object was made.
#include <cstddef>
#include <string>
#include <vector>

namespace halden::testing {

class LogTail {
 public:
  enum Which { kWithoutVersionLines, kAllLines };
  explicit LogTail(Which which = kWithoutVersionLines);
  // Whole lines written since construction, without their CR LF (by default
  // without the version lines that start each load and each new file).
  std::vector<std::u16string> Lines() const;
  // The same, and in *rest what follows the last line end (a line being written).
  std::vector<std::u16string> LinesAndRest(std::u16string* rest) const;
  // The same lines without the "[date time][LEVEL] " prefix.
  std::vector<std::u16string> Messages() const;
  // "LEVEL message" of each line, as UTF-8, for compact expectations.
  std::vector<std::string> LevelAndMessages() const;
  // The log is shorter than at construction: it was cut back to its mark since.
  bool Shrunk() const;

 private:
  std::size_t start_;
  Which which_;
};

// "LEVEL message" of a line, for compact expectations.
std::u16string LevelAndMessage(const std::u16string& line);

// True when the line starts with a whole "[yyyy-mm-dd hh:mm:ss:mmm][LEVEL] " of a known level.
bool IsWholeLogLine(const std::u16string& line);

std::string Narrow(const std::u16string& text);  // UTF-8, for test messages

}  // namespace halden::testing
