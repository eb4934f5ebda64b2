#pragma once
// An ILogFile in memory, for the native build and for tests of the logger.
#include <cstring>
#include <map>
#include <string>

#include "env/diagnostic_log.h"

namespace halden {

class MemoryLogFile final : public ILogFile {
 public:
  bool Open(const std::u16string& path) override {
    ++open_attempts;
    if (refuse_open) {
      failure = open_failure;
      return false;
    }
    path_ = path;
    is_open_ = true;
    return true;
  }
  void Close() override { is_open_ = false; }
  bool Size(std::uint64_t* size) override {
    ++size_queries;
    if (refuse_size) return false;
    *size = bytes.size();
    return true;
  }
  void TruncateAt(std::uint64_t offset) override {
    if (offset < bytes.size()) bytes.resize(static_cast<std::size_t>(offset));
    ++truncations;
  }
  void SeekToEnd() override {}
  std::size_t Write(const void* data, std::size_t count) override {
    std::size_t taken = count < write_limit ? count : write_limit;
    // A volume of volume_bytes holds this file and nothing else.
    const std::size_t room = bytes.size() < volume_bytes ? volume_bytes - bytes.size() : 0;
    if (taken > room) {
      taken = room;
      failure = {LogFileProblem::kVolumeFull, 112};
    } else if (taken < count) {
      failure = {LogFileProblem::kOther, 0};
    }
    bytes.append(static_cast<const char*>(data), taken);
    return taken;
  }
  LogFileFailure LastFailure() const override { return failure; }
  bool MoveAside(const std::u16string& name) override {
    if (!may_move) return false;
    moved[name] = bytes;
    bytes.clear();
    return true;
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
  LogFileFailure open_failure{LogFileProblem::kHeld, 32};
  LogFileFailure failure;
  std::size_t volume_bytes = static_cast<std::size_t>(-1);
  bool may_move = false;                    // MoveAside renames (else it fails)
  std::map<std::u16string, std::string> moved;  // what MoveAside took, by new name
  int open_attempts = 0;
  bool refuse_size = false;
  std::size_t write_limit = static_cast<std::size_t>(-1);  // bytes one Write takes at most
  int truncations = 0;
  int size_queries = 0;

 private:
  std::u16string path_;
  bool is_open_ = false;
};

}  // namespace halden
