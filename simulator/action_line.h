#pragma once
// One line of an actions file, turned into what the agent would hand the
// plug-in: an action record with its texts, or a step that changes the
// simulated machine. The format is described in simulator/README.md.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/action_records.h"

namespace halden::sim {

// The memory behind one counted string. The agent puts a NUL right after the
// text; storage also covers any declared length or capacity, so that the
// plug-in never reads past it whatever the line claims.
struct TextField {
  bool has_buffer = false;
  std::u16string text;     // without the terminator
  std::u16string storage;  // text, then NULs; the record points here
  std::uint16_t length = 0;
  std::uint16_t capacity = 0;

  CountedString Counted() const;
  // True when the line set a length other than the text's own.
  bool LengthOverridden() const { return length != text.size() * 2; }
};

// A socket or DNS action with the storage its record points into. It never
// moves, so the record stays valid for as long as the object lives.
class Action {
 public:
  enum Text { kLocal, kRemote, kMd5, kPath, kCommandLine, kDnsLog, kTextCount };

  explicit Action(ActionKind kind) : kind_(kind) {}
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  ActionKind kind() const { return kind_; }
  // The record to pass to VistrelNotify.
  const void* record() const;
  const SocketRecord& socket() const { return socket_; }
  const DnsRecord& dns() const { return dns_; }
  const TextField& text(Text which) const { return texts_[which]; }

  // "socket size=60 version=1 ..." from the record's own fields.
  std::string Describe() const;

 private:
  friend class ActionBuilder;
  ActionKind kind_;
  TextField texts_[kTextCount];
  SocketRecord socket_{};
  DnsRecord dns_{};
};

// New values of the shared block's two switches; an absent one stays.
struct SwitchStep {
  std::optional<std::uint32_t> socket;
  std::optional<std::uint32_t> dns;
};

// Which of the whitelist's change events a whitelist step sets after writing.
enum class ChangeSignal { kNone, kIp, kDomain, kBoth };

// "none", "ip", "domain" or "both".
const char* ChangeSignalName(ChangeSignal signal);

// A new whitelist file: its plain text (RC4 is applied when it is written),
// then the change events to set.
struct WhitelistStep {
  std::string text;
  ChangeSignal signal = ChangeSignal::kBoth;
};

// The longest pause a wait step may ask for.
constexpr std::uint32_t kMaxWaitMs = 60000;

struct ParsedLine {
  enum class Kind { kBlank, kAction, kSwitch, kWhitelist, kWait, kMalformed };
  Kind kind = Kind::kBlank;
  std::string error;               // kMalformed: what is wrong, without the line number
  std::unique_ptr<Action> action;  // kAction
  SwitchStep switches;             // kSwitch
  WhitelistStep whitelist;         // kWhitelist
  std::uint32_t wait_ms = 0;       // kWait
  // kAction: the outcome the line says it must have ("reported", "whitelisted",
  // "switched off" or "rejected"); empty when it says none.
  std::string expect;
};

// The outcomes an action line may expect.
bool IsKnownOutcome(std::string_view name);

// Parses one line (without its line break). Blank lines and lines whose first
// non-blank character is '#' are kBlank. Never throws.
ParsedLine ParseActionLine(std::string_view line);

}  // namespace halden::sim
