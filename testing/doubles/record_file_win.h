#pragma once
// The doubles' recordings: whole records appended to the file that an
// environment variable names, through one handle kept from call to call.
// Opening and closing the file for every record was most of what a long
// simulator run cost under Wine: three server round trips a record.
#include "common/win32.h"

#include <cwchar>

namespace halden::doubles {

class RecordFile {
 public:
  // Appends the record in one write, or nothing when the variable is unset,
  // empty or too long. The variable is read on every call, so a reader can
  // point it at a new file between records. Records from concurrent calls
  // land whole, one after another.
  void Append(const wchar_t* variable, const void* bytes, DWORD count) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(variable, value, 1024);
    AcquireSRWLockExclusive(&lock_);
    if (n == 0 || n >= 1024) {
      // Let the file go, so that its reader may delete it.
      CloseLocked();
    } else {
      if (file_ != INVALID_HANDLE_VALUE &&
          (n != path_length_ || std::wmemcmp(path_, value, n) != 0 || Deleted())) {
        CloseLocked();
      }
      if (file_ == INVALID_HANDLE_VALUE) {
        // Shares deletion too, so that holding the file never makes a
        // reader's DeleteFileW fail.
        file_ = CreateFileW(value, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ != INVALID_HANDLE_VALUE) {
          std::wmemcpy(path_, value, n);
          path_length_ = n;
        }
      }
      DWORD written = 0;
      if (file_ != INVALID_HANDLE_VALUE &&
          (!WriteFile(file_, bytes, count, &written, nullptr) || written != count)) {
        // Begun anew at the next record rather than written into a broken handle.
        CloseLocked();
      }
    }
    ReleaseSRWLockExclusive(&lock_);
  }

  // At unload: the file is free for its reader at once.
  void Close() {
    AcquireSRWLockExclusive(&lock_);
    CloseLocked();
    ReleaseSRWLockExclusive(&lock_);
  }

 private:
  // The file was deleted since it was opened: the next record begins a new
  // one at the path. Windows shows a deletion as pending or as no link left;
  // Wine shows only an unlink from outside it, as it defers a DeleteFileW to
  // the close of the last handle.
  bool Deleted() const {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(file_, FileStandardInfo, &info, sizeof info) &&
           (info.DeletePending || info.NumberOfLinks == 0);
  }

  void CloseLocked() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    path_length_ = 0;
  }

  // Nothing here allocates, so nothing can throw while the lock is held.
  SRWLOCK lock_ = SRWLOCK_INIT;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  wchar_t path_[1024] = {};  // what the variable said when file_ was opened
  DWORD path_length_ = 0;
};

}  // namespace halden::doubles
