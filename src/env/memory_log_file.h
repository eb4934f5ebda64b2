#pragma once
// An ILogFile in memory, for the native build and for tests of the logger.
#include <cstring>
#include <string>

#include "env/diag_log.h"

namespace halden {

class MemoryLogFile final : public ILogFile {
 public:
  bool Open(const std::u16string& path) override {
    if (refuse_open) return false;
    path_ = path;
    is_open_ = true;
    return true;
  }
  void Close() override { is_open_ = false; }
  bool Size(std::uint64_t* size) override {
    *size = bytes.size();
    return true;
  }
  void TruncateAt(std::uint64_t offset) override {
    if (offset < bytes.size()) bytes.resize(static_cast<std::size_t>(offset));
    ++truncations;
  }
  void SeekToEnd() override {}
  void Write(const void* data, std::size_t count) override {
    bytes.append(static_cast<const char*>(data), count);
  }

  bool is_open() const { return is_open_; }
  const std::u16string& path() const { return path_; }

  // The file's content after the byte-order mark, as UTF-16.
  std::u16string Text() const {
    std::u16string text;
    if (bytes.size() <= 2) return text;
    text.resize((bytes.size() - 2) / 2);
    std::memcpy(&text[0], bytes.data() + 2, text.size() * 2);
    return text;
  }

  std::string bytes;
  bool refuse_open = false;
  int truncations = 0;

 private:
  std::u16string path_;
  bool is_open_ = false;
};

}  // namespace halden
