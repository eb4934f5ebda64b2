#pragma once
// The file the process-wide logger writes through: opened by its name inside
// its directory's handle once that directory has passed its checks, never
// through a link, so no swap of the path redirects it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/scoped_handle_win.h"
#include "env/diagnostic_log.h"

namespace halden {

class WinLogFile final : public ILogFile {
 public:
  bool Open(const std::u16string& path) override;
  void Close() override;
  bool Size(std::uint64_t* size) override;
  void TruncateAt(std::uint64_t offset) override;
  void SeekToEnd() override;
  std::size_t Write(const void* bytes, std::size_t count) override;
  LogFileFailure LastFailure() const override { return failure_; }
  bool MoveAside(const std::u16string& name) override;

 private:
  UniqueFile dir_;
  UniqueFile file_;
  LogFileFailure failure_;
};

}  // namespace halden
