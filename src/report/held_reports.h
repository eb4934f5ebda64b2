#pragma once
// Reports made while no trusted reporting framework is bound: kept in the
// order they were made, as their finished content, until one is bound. The
// queue is bounded by its bytes; when a report does not fit, the oldest go.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace halden {

class HeldReports {
 public:
  // 16 MiB: at about 1 KB a report, some 16,000 reports, minutes of a busy
  // machine, and still a small part of a 32-bit process's memory.
  static constexpr std::size_t kDefaultBoundBytes = 16u << 20;
  // What one report costs beyond its content: the entry and the heap's own.
  static constexpr std::size_t kEntryCostBytes = 64;

  struct Report {
    std::string content;  // the envelope text, without a terminating zero
    std::int32_t type = 0;
  };

  explicit HeldReports(std::size_t bound_bytes = kDefaultBoundBytes) : bound_(bound_bytes) {}

  // Keeps the report at the end; drops the oldest (or this one, when it alone
  // is over the bound) until the queue fits. Returns how many were dropped.
  std::size_t Add(std::string content, std::int32_t type);
  // Every report held, oldest first; the queue is empty afterwards.
  std::deque<Report> TakeAll();

  std::size_t size() const { return reports_.size(); }
  bool empty() const { return reports_.empty(); }
  std::size_t bytes() const { return bytes_; }
  std::size_t bound() const { return bound_; }

 private:
  static std::size_t CostOf(const Report& report) { return report.content.size() + kEntryCostBytes; }

  const std::size_t bound_;
  std::size_t bytes_ = 0;
  std::deque<Report> reports_;
};

}  // namespace halden
