#pragma once
// The report envelope written straight into a buffer, byte for byte what
// Json::StyledWriter makes of {"logdata": [record], "module": ..., "version": "2.0"}.
// No exception and, for records of the usual size, no heap call: the text
// lives on the caller's stack, and longer texts borrow one of a few
// process-wide buffers that keep their memory between actions.
#include <cstddef>
#include <string_view>

#include "report/network_record.h"

namespace halden {

class EnvelopeText {
 public:
  // What fits without any heap call; a socket or DNS envelope of ordinary
  // texts takes well under 2 KB.
  static constexpr std::size_t kInlineBytes = 4096;

  EnvelopeText() = default;
  ~EnvelopeText();
  EnvelopeText(const EnvelopeText&) = delete;
  EnvelopeText& operator=(const EnvelopeText&) = delete;

  // The text, zero-terminated once the writer finished without failure.
  const char* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(cursor_ - begin_); }
  bool failed() const { return failed_; }
  // True when the text left the inline storage (a pooled or a private block).
  bool spilled() const { return begin_ != inline_; }

  void Clear() {
    cursor_ = begin_;
    failed_ = false;
  }

  // At least `bytes` writable bytes at cursor(), or false (and failed()) when
  // the memory could not be had.
  bool Ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - cursor_) >= bytes) return true;
    return Grow(bytes);
  }
  char* cursor() { return cursor_; }
  // The end of the writable bytes (cursor() up to it) without growing.
  const char* end() const { return limit_; }
  void Advance(char* to) { cursor_ = to; }

 private:
  bool Grow(std::size_t bytes);
  void Release();

  char inline_[kInlineBytes];
  char* begin_ = inline_;
  char* cursor_ = inline_;
  char* limit_ = inline_ + kInlineBytes;
  int pool_slot_ = -1;   // the pooled block in use, or -1
  bool private_ = false;  // a block of our own, freed with this object
  bool failed_ = false;
};

// Writes the envelope of `record` with the module text into `out` (cleared
// first) and zero-terminates it. False only when memory ran out; the text is
// then unusable.
// `module_verbatim`: the caller's module text needs no escaping (printable
// ASCII other than '"' and '\\', as the report's two module names are) and is
// copied as it stands.
bool WriteEnvelope(const LogRecord& record, std::string_view module, EnvelopeText& out,
                   bool module_verbatim = false);

}  // namespace halden
