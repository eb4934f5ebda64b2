#include "env/diag_log.h"

#include <memory>

namespace halden {

const char16_t* LogLevelName(std::int32_t level) {
  switch (level) {
    case kLogDebug: return u"DEBUG";
    case kLogTrace: return u"TRACE";
    case kLogWarning: return u"WARNING";
    case kLogError: return u"ERROR";
    case kLogFatal: return u"FATAL";
    default: return u"INFO";
  }
}

namespace {

void AppendPadded(std::u16string& out, int value, int width) {
  char16_t buf[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 12);
  for (int i = n; i < width; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(buf[--n]);
}

// "[%04d-%02d-%02d %02d:%02d:%02d:%03d][%s] "
void AppendPrefix(std::u16string& out, const LocalTime& t, std::int32_t level) {
  out.push_back(u'[');
  AppendPadded(out, t.year, 4);
  out.push_back(u'-');
  AppendPadded(out, t.month, 2);
  out.push_back(u'-');
  AppendPadded(out, t.day, 2);
  out.push_back(u' ');
  AppendPadded(out, t.hour, 2);
  out.push_back(u':');
  AppendPadded(out, t.minute, 2);
  out.push_back(u':');
  AppendPadded(out, t.second, 2);
  out.push_back(u':');
  AppendPadded(out, t.millisecond, 3);
  out.append(u"][");
  out.append(LogLevelName(level));
  out.append(u"] ");
}

}  // namespace

DiagnosticLogger::DiagnosticLogger(ILogFile& file, ILockerModeEx& lock, const IClock& clock)
    : file_(file), lock_(lock), clock_(clock) {}

DiagnosticLogger::~DiagnosticLogger() {
  Close();
  delete spare_line_.exchange(nullptr);
}

bool DiagnosticLogger::OpenLogFile(const std::u16string& path) {
  if (path.empty()) return false;
  auto guard = Acquire(lock_);
  timestamp_ = true;
  size_limit_ = kSizeLimit;
  thread_id_ = false;
  if (open_.load()) {
    file_.Close();
    open_.store(false);
  }
  if (!file_.Open(path)) return false;
  size_ = 0;
  size_known_ = file_.Size(&size_);
  if (size_known_ && size_ == 0) {
    static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
    size_ += file_.Write(kByteOrderMark, sizeof kByteOrderMark);
  }
  file_.SeekToEnd();
  open_.store(true);
  return true;
}

void DiagnosticLogger::LogV(std::int32_t level, const char16_t* format, const LogArg* args,
                            std::size_t count) {
  if (level < minimum_level_) return;
  if (!format || !enabled_.load(std::memory_order_relaxed) || !open_.load()) return;
  // Made before the lock is taken, so other threads wait only for the write.
  // A line buffer is kept for the next line: a heap allocation per line costs
  // as much as making the line under Wine. Threads that meet take a new one.
  std::unique_ptr<std::u16string> line(spare_line_.exchange(nullptr));
  if (!line) {
    line = std::make_unique<std::u16string>();
    line->reserve(kLineReserveUnits);
  }
  line->clear();
  if (timestamp_) AppendPrefix(*line, clock_.Now(), level);
  if (thread_id_) {
    const LogArg id(CurrentThreadId());
    AppendFormatted(*line, u"[t:%u]", &id, 1);
  }
  AppendFormatted(*line, format, args, count);
  line->append(u"\r\n");
  WriteLine(line->data(), line->size());
  // A rare long line is not kept.
  if (line->capacity() > kKeptLineUnits) return;
  std::u16string* expected = nullptr;
  if (spare_line_.compare_exchange_strong(expected, line.get())) line.release();
}

void DiagnosticLogger::WriteLine(const char16_t* text, std::size_t length) {
  if (!open_.load()) return;
  auto guard = Acquire(lock_);
  if (!open_.load()) return;
  WriteLocked(text, length);
}

void DiagnosticLogger::WriteLocked(const char16_t* text, std::size_t length) {
  if (size_limit_ != 0) {
    std::uint64_t size = 0;
    if (CurrentSize(&size) && size > size_limit_) {
      file_.TruncateAt(2);
      // Once per cut: whatever the cut achieved, the system's figure is the truth.
      size_known_ = file_.Size(&size_);
    }
  }
  const std::size_t written = file_.Write(text, length * sizeof(char16_t));
  if (size_known_) size_ += written;
}

bool DiagnosticLogger::CurrentSize(std::uint64_t* size) {
  if (!size_known_) size_known_ = file_.Size(&size_);
  *size = size_;
  return size_known_;
}

void DiagnosticLogger::Close() {
  if (!open_.load()) return;
  auto guard = Acquire(lock_);
  if (open_.load()) {
    file_.Close();
    open_.store(false);
  }
}

}  // namespace halden
