#pragma once
// What the agent prepares on the machine before its network monitor loads the
// plug-in: the installation directory's registry value and the shared
// configuration block. Each object puts things back as they were when it goes.
#include <cstdint>
#include <string>
#include <vector>

#include "common/scoped_handle_win.h"

namespace halden::sim {

// Sets HKLM "...\App Paths\Haldensafe.exe" value "Path" for the run and
// restores the previous value (or removes it, and the key when it was made
// here) at Restore() or destruction.
class InstallDirValue {
 public:
  InstallDirValue() = default;
  InstallDirValue(const InstallDirValue&) = delete;
  InstallDirValue& operator=(const InstallDirValue&) = delete;
  ~InstallDirValue() { Restore(); }

  // Returns the Win32 error code, 0 on success.
  DWORD Set(const std::u16string& directory);
  // Returns a line telling what was done, empty when nothing was set.
  std::string Restore();

 private:
  bool set_ = false;
  bool created_key_ = false;
  bool had_value_ = false;
  DWORD previous_type_ = 0;
  std::vector<BYTE> previous_data_;
};

// The agent's 64-byte block "Global\SHARE_{...}": word 0 switches socket
// logging, word 1 DNS logging. Created before the plug-in loads, so that the
// plug-in opens this one instead of making its own (which would read all zero).
class SimulatedSharedBlock {
 public:
  // Returns the Win32 error code, 0 on success; *existed tells whether another
  // process already held a block of that name.
  DWORD Create(bool* existed);
  void SetSocket(std::uint32_t on);
  void SetDns(std::uint32_t on);
  std::uint32_t Socket() const;
  std::uint32_t Dns() const;

 private:
  UniqueHandle mapping_;
  UniqueView view_;
};

// The whitelist's two change events, which the agent creates and the plug-in
// only opens: auto-reset, so one signal is one reload.
class WhitelistChangeEvents {
 public:
  // Returns the Win32 error code, 0 on success; *existed tells whether another
  // process already held them.
  DWORD Create(bool* existed);
  void Signal(bool ip, bool domain);
  // Waits until the plug-in's watcher has taken every signal still set, or
  // timeout_ms has passed. True when none is left set; *waited_ms says how long
  // it took. Without a way to read an event's state it sleeps fallback_ms and
  // says so through *could_look.
  bool WaitTaken(DWORD timeout_ms, DWORD fallback_ms, DWORD* waited_ms, bool* could_look) const;

 private:
  UniqueHandle ip_;
  UniqueHandle domain_;
};

// The plug-in's diagnostic log for this host process, read from where it
// stood when the object was made.
class DiagnosticLogTail {
 public:
  DiagnosticLogTail();
  const std::u16string& path() const { return path_; }
  // Whole or trailing partial lines added since construction, without CR LF.
  std::vector<std::u16string> NewLines() const;

 private:
  std::u16string path_;
  std::uint64_t start_ = 0;
};

// A file's bytes; empty when it cannot be read. Shares everything, so the
// plug-in's own handle on its log is never disturbed.
std::string ReadWholeFile(const std::u16string& path);
// The file's bytes from offset to its end; empty when there are none.
std::string ReadFileFrom(const std::u16string& path, std::uint64_t offset);

// Replaces the file; returns the Win32 error code, 0 on success. The handle is
// closed on return, so a reader that opens without sharing is never refused.
DWORD WriteWholeFile(const std::u16string& path, const std::string& bytes);
// Returns the Win32 error code, 0 when the directory is there afterwards.
DWORD MakeDirectory(const std::u16string& path);
// The agent's App Paths value "Path" as it stands, empty when there is none.
std::u16string CurrentInstallDir();

std::u16string FullPath(const std::u16string& path);
std::u16string ExecutablePath();
bool IsDirectory(const std::u16string& path);
bool IsFile(const std::u16string& path);

}  // namespace halden::sim
