#include "report/held_reports.h"

#include <utility>

namespace halden {

std::size_t HeldReports::Add(std::string content, std::int32_t type) {
  Report report{std::move(content), type};
  const std::size_t cost = CostOf(report);
  if (cost > bound_) return 1;
  std::size_t dropped = 0;
  while (bytes_ + cost > bound_ && !reports_.empty()) {
    bytes_ -= CostOf(reports_.front());
    reports_.pop_front();
    ++dropped;
  }
  bytes_ += cost;
  reports_.push_back(std::move(report));
  return dropped;
}

std::deque<HeldReports::Report> HeldReports::TakeAll() {
  std::deque<Report> taken;
  taken.swap(reports_);
  bytes_ = 0;
  return taken;
}

}  // namespace halden
