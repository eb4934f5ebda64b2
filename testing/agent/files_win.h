#pragma once
// Files and folders as the agent's side changes them on the machine. Reads
// share everything, so that the plug-in's own handles (its log, a list it
// reads) are never disturbed.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/win32.h"

namespace halden::testing {

// Deletes a folder with everything in it; missing is fine.
void RemoveTree(const std::u16string& dir);

// The whole file, or empty when it cannot be read.
std::string ReadFileBytes(const std::u16string& path);
// The file's bytes from offset to its end; empty when there are none.
std::string ReadFileFrom(const std::u16string& path, std::uint64_t offset);

// Replaces the file; 0 on success, else the Win32 error. An open that meets a
// sharing violation (the plug-in reading a list without sharing) is tried up
// to `attempts` times in all, 10 ms apart. The handle is closed on return, so
// a reader that opens without sharing is never refused afterwards.
DWORD ReplaceFileBytes(const std::u16string& path, std::string_view bytes, int attempts = 1);
inline bool WriteFileBytes(const std::u16string& path, std::string_view bytes) {
  return ReplaceFileBytes(path, bytes) == 0;
}

// 0 when the folder is there afterwards, else the Win32 error.
DWORD MakeDirectory(const std::u16string& path);
// Copies a file over any file at `to`; 0 on success, else the Win32 error.
DWORD CopyFileOver(const std::u16string& from, const std::u16string& to);

// The Unix path Wine maps a Windows path to; empty when there is none (not under Wine).
std::string WineUnixPath(const std::u16string& path);
// Starts a program by its command line (under Wine a Unix one too, for which
// Wine gives no handle to wait on), then waits up to ten seconds until the
// path exists or is gone, as asked; true when it came to be so.
bool RunAndWaitFor(std::u16string command_line, const std::u16string& path, bool exists);

// "<temporary folder><name>-<process id>-<serial>": a path no other test uses.
std::u16string TempPath(const std::u16string& name);

// A folder of its own at TempPath(name), empty when made and removed with
// everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::u16string& name);
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return made_; }
  const std::u16string& path() const { return path_; }
  std::u16string Path(std::u16string_view relative) const { return path_ + u"\\" + std::u16string(relative); }

 private:
  std::u16string path_;
  bool made_ = false;
};

}  // namespace halden::testing
