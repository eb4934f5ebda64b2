#pragma once
// Reads the lines that the process-wide logger wrote since this object was made.
#include <cstddef>
#include <string>
#include <vector>

namespace halden::testing {

class LogTail {
 public:
  LogTail();
  // Whole lines written since construction, without their CR LF.
  std::vector<std::u16string> Lines() const;
  // The same lines without the "[date time][LEVEL] " prefix.
  std::vector<std::u16string> Messages() const;

 private:
  std::size_t start_;
};

// "LEVEL message" of a line, for compact expectations.
std::u16string LevelAndMessage(const std::u16string& line);

std::string Narrow(const std::u16string& text);  // UTF-8, for test messages

}  // namespace halden::testing
