#include "env/diagnostic_log.h"

#include <memory>

#include "common/thread_id.h"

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

const char16_t* ProblemText(const LogFileFailure& failure, std::u16string& scratch) {
  switch (failure.problem) {
    case LogFileProblem::kHeld: return u"the file was held by another program";
    case LogFileProblem::kAccessDenied: return u"access to the file was denied";
    case LogFileProblem::kVolumeFull: return u"the volume was full";
    case LogFileProblem::kRefused: return u"the log directory or file failed its checks";
    default: break;
  }
  const LogArg code(failure.code);
  scratch = u"error ";
  AppendFormatted(scratch, u"%u", &code, 1);
  return scratch.c_str();
}

constexpr unsigned char kByteOrderMark[2] = {0xFF, 0xFE};

}  // namespace

DiagnosticLogger::DiagnosticLogger(ILogFile& file, ILockerModeEx& lock, const IClock& clock, ILogHost* host)
    : file_(file), lock_(lock), clock_(clock), host_(host) {}

DiagnosticLogger::~DiagnosticLogger() {
  Close();
  delete spare_line_.exchange(nullptr);
}

std::uint32_t DiagnosticLogger::Tick() const { return host_ ? host_->TickMs() : 0; }

void DiagnosticLogger::ReadLevel() {
  std::int32_t level = host_ ? host_->ConfiguredLevel() : 0;
  if (level < kLogDebug || level > kLogFatal) level = kMinimumLevel;
  minimum_level_.store(level, std::memory_order_relaxed);
  level_read_ms_.store(Tick(), std::memory_order_relaxed);
  level_read_.store(true, std::memory_order_release);
}

void DiagnosticLogger::ReadLevelIfDue() {
  if (!host_) return;
  const std::uint32_t now = host_->TickMs();
  std::uint32_t last = level_read_ms_.load(std::memory_order_relaxed);
  if (level_read_.load(std::memory_order_acquire) && now - last < kLevelReadIntervalMs) return;
  // One thread reads the registry; the others keep the level they saw.
  if (!level_read_ms_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  ReadLevel();
}

bool DiagnosticLogger::LevelRaisedNow(std::int32_t level) {
  ReadLevelIfDue();
  return level >= minimum_level_.load(std::memory_order_relaxed);
}

template <class... Args>
std::u16string DiagnosticLogger::OwnLine(std::int32_t level, const char16_t* format, const Args&... args) const {
  std::u16string line;
  if (timestamp_) AppendPrefix(line, clock_.Now(), level);
  if constexpr (sizeof...(Args) == 0) {
    AppendFormatted(line, format, nullptr, 0);
  } else {
    const LogArg packed[] = {LogArg(args)...};
    AppendFormatted(line, format, packed, sizeof...(Args));
  }
  line.append(u"\r\n");
  return line;
}

std::u16string DiagnosticLogger::VersionLine() {
  LogVersionFacts f;
  if (!host_ || !host_->VersionFacts(f)) return std::u16string();
  return OwnLine(kLogTrace,
                 u"HaldenEntNetLogPlugin %s started in %s (pid %u) on Windows %u.%u.%u; whitelist key fingerprint %s; test settings: %d",
                 f.version, f.process, f.pid, f.major, f.minor, f.build, f.fingerprint, f.test_settings ? 1 : 0);
}

bool DiagnosticLogger::OpenLogFile(const std::u16string& path) {
  if (path.empty()) return false;
  auto guard = Acquire(lock_);
  timestamp_ = true;
  size_limit_ = kSizeLimit;
  thread_id_ = false;
  if (open_) {
    file_.Close();
    open_ = false;
  }
  path_ = path;
  active_.store(true);
  retry_.Succeeded();
  if (OpenLocked()) return true;
  retry_.Failed(Tick());
  return false;
}

bool DiagnosticLogger::OpenLocked() {
  if (!file_.Open(path_)) {
    failure_ = file_.LastFailure();
    return false;
  }
  open_ = true;
  size_ = 0;
  size_known_ = file_.Size(&size_);
  if (size_known_ && size_ == 0) size_ += file_.Write(kByteOrderMark, sizeof kByteOrderMark);
  file_.SeekToEnd();
  version_due_ = true;
  return true;
}

void DiagnosticLogger::LogV(std::int32_t level, const char16_t* format, const LogArg* args,
                            std::size_t count) {
  // Lines below the level ask in Log, written ones here.
  ReadLevelIfDue();
  if (level < minimum_level_.load(std::memory_order_relaxed)) return;
  if (!format || !enabled_.load(std::memory_order_relaxed) || !active_.load()) return;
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
  if (!active_.load()) return;
  auto guard = Acquire(lock_);
  if (!active_.load()) return;
  WriteLocked(text, length);
}

void DiagnosticLogger::WriteLocked(const char16_t* text, std::size_t length) {
  // After a failure nothing is tried until the back-off has passed, so a
  // file that stays unwritable costs no system call per line. Without a
  // clock every line tries.
  if (host_ && retry_.failures() != 0 && !retry_.Due(Tick())) {
    ++lost_;
    lost_reason_ = failure_;
    return;
  }
  if (!open_ && !OpenLocked()) {
    LoseLocked();
    return;
  }
  if (ApplyCapLocked() && PutPendingLocked() && PutLocked(text, length)) {
    retry_.Succeeded();
    volume_cut_ = false;
    return;
  }
  // A full volume: this file's old lines make room for the new ones, once
  // until a line is written again.
  if (open_ && failure_.problem == LogFileProblem::kVolumeFull && !volume_cut_) {
    volume_cut_ = true;
    CutLocked();
    volume_note_due_ = true;
    if (PutPendingLocked() && PutLocked(text, length)) {
      retry_.Succeeded();
      volume_cut_ = false;
      return;
    }
  }
  LoseLocked();
}

void DiagnosticLogger::LoseLocked() {
  ++lost_;
  lost_reason_ = failure_;
  retry_.Failed(Tick());
}

bool DiagnosticLogger::ApplyCapLocked() {
  if (size_limit_ == 0) return true;
  std::uint64_t size = 0;
  if (!CurrentSize(&size) || size <= size_limit_) return true;
  const std::size_t slash = path_.find_last_of(u"\\/");
  const std::u16string name = path_.substr(slash == std::u16string::npos ? 0 : slash + 1);
  if (!file_.MoveAside(name + u".1")) {
    CutLocked();
    return true;
  }
  file_.Close();
  open_ = false;
  return OpenLocked();
}

void DiagnosticLogger::CutLocked() {
  file_.TruncateAt(2);
  // Once per cut: whatever the cut achieved, the system's figure is the truth.
  size_known_ = file_.Size(&size_);
  version_due_ = true;
}

bool DiagnosticLogger::PutLocked(const char16_t* text, std::size_t length) {
  const std::size_t bytes = length * sizeof(char16_t);
  const std::size_t written = file_.Write(text, bytes);
  if (size_known_) size_ += written;
  if (written == bytes) return true;
  failure_ = file_.LastFailure();
  return false;
}

bool DiagnosticLogger::PutLocked(const std::u16string& line) { return PutLocked(line.data(), line.size()); }

bool DiagnosticLogger::PutPendingLocked() {
  if (version_due_) {
    const std::u16string line = VersionLine();
    if (!line.empty() && !PutLocked(line)) return false;
    version_due_ = false;
  }
  if (volume_note_due_) {
    if (!PutLocked(OwnLine(kLogError, u"The volume of the log file was full: the file was cut to its byte-order mark"))) {
      return false;
    }
    volume_note_due_ = false;
  }
  if (lost_ != 0) {
    std::u16string scratch;
    if (!PutLocked(OwnLine(kLogError, u"%u lines were lost: %s", lost_, ProblemText(lost_reason_, scratch)))) {
      return false;
    }
    lost_ = 0;
  }
  return true;
}

bool DiagnosticLogger::CurrentSize(std::uint64_t* size) {
  if (!size_known_) size_known_ = file_.Size(&size_);
  *size = size_;
  return size_known_;
}

void DiagnosticLogger::Close() {
  if (!active_.load()) return;
  auto guard = Acquire(lock_);
  active_.store(false);
  if (open_) {
    file_.Close();
    open_ = false;
  }
}

}  // namespace halden
