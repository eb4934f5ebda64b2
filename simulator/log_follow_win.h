#pragma once
// Follows the plug-in's diagnostic log through a run, so that every line the
// run added is counted, also when the log is cut meanwhile: cut back to its
// byte-order mark in place, or renamed away with a new file begun at its name.
#include <cstdint>
#include <string>
#include <vector>

#include "common/scoped_handle_win.h"
#include "common/win32.h"

namespace halden::sim {

class LogFollower {
 public:
  // Starts at the end of the file at path, or at the start of a file that
  // appears there later.
  explicit LogFollower(std::u16string path);

  // Reads what was added since the last look. Called after every action: a
  // file renamed away is read to its end through the handle held on it, but
  // what a cut in place removes before a look is gone.
  void Poll();

  // Whole lines since the start, without their CR LF.
  const std::vector<std::u16string>& lines() const { return lines_; }
  // What follows the last line end: a line being written.
  std::u16string rest() const;
  // How often the file was cut back in place, and how often another file
  // took its name.
  int cuts_in_place() const { return cuts_in_place_; }
  int files_replaced() const { return files_replaced_; }

 private:
  bool Open();
  void ReadToEnd();
  void TakeLines();
  void EndPartialLine();

  const std::u16string path_;
  UniqueFile file_;  // the file followed, opened sharing everything
  BY_HANDLE_FILE_INFORMATION identity_{};
  std::uint64_t offset_ = 0;
  std::string pending_;  // bytes read that end no line yet
  std::vector<std::u16string> lines_;
  int cuts_in_place_ = 0;
  int files_replaced_ = 0;
};

}  // namespace halden::sim
