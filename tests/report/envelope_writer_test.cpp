// The direct envelope writer against jsoncpp's StyledWriter, the text the
// server has always received: every field kind, every escape class, the
// one-line array rule, long texts and the failure of a growing buffer.
#include "report/envelope_writer.h"
#include "report/laid_out_writer.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "env/diagnostic_log.h"
#include "agent/fake_framework.h"
#include "report/report.h"
#include "agent/log_tail.h"
#include "seams/envelope_writer.h"

namespace halden {
namespace {

using testing::FakeFramework;
using testing::LevelAndMessage;
using testing::LogTail;

// The reference side of each comparison. Assignment order does not matter here: a jsoncpp object
// keeps its members sorted by name, so the text runs logdata, module, version. Appending to the
// still-null "logdata" turns it into an array with the record as its one element.
std::string StyledText(const LogRecord& record, const char* module) {
  Json::Value envelope(Json::objectValue);
  envelope["module"] = module;
  envelope["logdata"].append(LogRecordToJson(record));
  envelope["version"] = "2.0";
  Json::StyledWriter writer;
  return writer.write(envelope);
}

std::string DirectText(const LogRecord& record, const char* module, bool* spilled = nullptr,
                       bool module_verbatim = false) {
  EnvelopeText text;
  EXPECT_TRUE(WriteEnvelope(record, module, text, module_verbatim));
  if (spilled) *spilled = text.spilled();
  EXPECT_EQ(text.data()[text.size()], '\0');
  return std::string(text.data(), text.size());
}

// What one case puts into a record; texts are kept alive by the case.
struct Case {
  const char* name;
  // The initialisers in Cases() are positional: UTF-16 members, UTF-8 members, null members,
  // arrays, then the null flag. A field inserted between these would shift the later lists into
  // the wrong kind.
  std::vector<std::pair<std::string, std::u16string>> utf16;
  std::vector<std::pair<std::string, std::string>> utf8;
  std::vector<std::string> nulls;
  std::vector<std::pair<std::string, std::vector<std::string>>> arrays;
  bool null_record = false;
};

// The results come back through references because ASSERT_TRUE can only be used in a function
// returning void. The views in items point into the strings of c, and the record is given a
// pointer to each row of views, so both c and items have to outlive the use of record.
void Fill(const Case& c, LogRecord& record, std::vector<std::vector<std::string_view>>& items) {
  record.is_null = c.null_record;
  for (const auto& f : c.utf16) ASSERT_TRUE(record.AddUtf16(f.first, f.second));
  for (const auto& f : c.utf8) ASSERT_TRUE(record.AddUtf8(f.first, f.second));
  for (const auto& n : c.nulls) ASSERT_TRUE(record.AddNull(n));
  items.reserve(c.arrays.size());
  for (const auto& a : c.arrays) {
    items.emplace_back(a.second.begin(), a.second.end());
    ASSERT_TRUE(record.AddStringArray(a.first, items.back().data(), items.back().size()));
  }
}

// The length of the result is that of unit multiplied by times: two units repeated 130 times make
// the 260 units of the case "p260".
std::u16string Repeat(std::u16string_view unit, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Each item is written with its two quotes, so 32 letters take 34 bytes of the line.
std::vector<std::string> Items(std::size_t count, std::size_t length) {
  return std::vector<std::string>(count, std::string(length, 'x'));
}

const std::vector<Case>& Cases() {
  // Built once, on first use. Texts holding a zero unit are joined from pieces with explicit
  // lengths, since a string made from a bare literal would stop at the first zero and the rest of
  // the case would be lost.
  static const std::vector<Case> cases = {
      {"empty object record", {}, {}, {}, {}},
      {"null record", {}, {}, {}, {}, true},
      {"single member", {}, {{"a", "b"}}, {}, {}},
      {"socket-like, out of name order",
       {{"user", u"ops\\admin"}, {"process_path", u"C:\\Windows\\svchost.exe"}, {"dip", u""}},
       {{"collectpoint", "as.dc.network.socket"}, {"addr_type", "IPV4"}},
       {},
       {{"business", {"edr"}}}},
      {"null member and empty strings", {{"e16", u""}}, {{"e8", ""}}, {"n"}, {}},
      {"short escapes", {{"s", u"\"q\" \\ / \b\f\n\r\t"}}, {{"t", "\"q\" \\ / \b\f\n\r\t"}}, {}, {}},
      {"other control units and DEL",
       {{"c", std::u16string(u"\x01\x02\x1f\x7f", 4) + std::u16string(1, u'\0') + u"end"}},
       {{"d", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0') + "end"}},
       {},
       {}},
      {"non-ASCII in the BMP",
       {{"cjk", u"\u683c\u5f0f\u5316 b\u00fccher \u00a0\u0080\u07ff\u0800\uffff\ufffd"}},
       {{"cjk8", "\xe4\xb8\xbb\xe6\x9c\xba b\xc3\xbc"}},
       {},
       {}},
      {"astral characters", {{"emoji", u"\U0001F600 \U00010000 \U0010FFFF"}}, {{"e8", "\xf0\x9f\x98\x80"}}, {}, {}},
      {"unpaired surrogates",
       {{"lone_high", std::u16string(1, char16_t(0xD800)) + u"x"},
        {"lone_low", std::u16string(1, char16_t(0xDC00)) + u"x"},
        {"high_at_end", u"x" + std::u16string(1, char16_t(0xDBFF))},
        {"reversed", std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
        {"two_highs", std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}}},
       {},
       {},
       {}},
      {"invalid UTF-8 bytes",
       {},
       {{"cont", "\x80\x41"}, {"short2", "\xc3"}, {"short3", "\xe4\xb8"}, {"short4", "\xf0\x9f\x98"},
        {"overlong", "\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf"}, {"surrogate", "\xed\xa0\x80"},
        {"beyond", "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf \xf4\x80\x80\x80 \xf5\x80\x80\x80"}, {"f8", "\xf8\x88\x80\x80\x80 \xff"}},
       {},
       {}},
      {"names that need escaping", {}, {{"na\"me", "v"}, {"\xe4\xb8\xbb", "v"}, {"tab\tkey", "v"}}, {}, {}},
      {"a name with a NUL is written up to it", {}, {{std::string("ab\0cd", 5), "v"}, {"ab", "w"}}, {}, {}},
      {"byte order of names", {}, {{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}, {"a_", "4"}, {"aa", "5"}, {"a", "6"}}, {}, {}},
      {"empty array", {}, {}, {}, {{"arr", {}}}},
      {"one-line array, several items", {}, {}, {}, {{"arr", {"a", "b\"", "\xe4\xb8\xbb"}}}},
      // "[ " + items + ", " + " ]" reaches the margin of 74 at 4 + 2 + 2 * 34.
      {"array one below the margin", {}, {}, {}, {{"arr", Items(2, 32)}}},
      {"array at the margin", {}, {}, {}, {{"arr", Items(2, 33)}}},
      {"array of escaped items past the margin", {}, {}, {}, {{"arr", {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", "\xe4\xb8\xbb"}}}},
      {"24 short items stay on one line", {}, {}, {}, {{"arr", Items(24, 0)}}},
      {"25 items always take lines", {}, {}, {}, {{"arr", Items(25, 0)}}},
      {"long texts", {{"p260", Repeat(u"a\\", 130)}, {"p2000", Repeat(u"\u4e2d", 2000)}}, {{"q", std::string(3000, '"')}}, {}, {}},
  };
  return cases;
}

// The record's members laid out in name order into `out`, as a builder lays
// out its kind; false when the names cannot be laid out.
bool LayOut(const LogRecord& record, LogLayout& layout, LogRecord& out) {
  if (record.is_null || record.count == 0) return false;
  std::vector<const LogField*> sorted;
  for (std::size_t i = 0; i < record.count; ++i) sorted.push_back(&record.fields[i]);
  std::sort(sorted.begin(), sorted.end(), [](const LogField* a, const LogField* b) { return a->name < b->name; });
  std::vector<std::string_view> names;
  for (const LogField* f : sorted) names.push_back(f->name);
  try {
    layout = MakeLogLayout(names.data(), names.size());
  } catch (const char*) {
    return false;
  }
  out.Begin(layout);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const LogField& f = *sorted[i];
    if (f.kind == LogFieldKind::kNull) out.SetNull(i);
    if (f.kind == LogFieldKind::kUtf8) out.SetUtf8(i, f.utf8);
    if (f.kind == LogFieldKind::kUtf16) out.SetUtf16(i, f.utf16);
    if (f.kind == LogFieldKind::kStringArray) out.SetStringArray(i, f.items, f.item_count);
  }
  return true;
}

TEST(EnvelopeWriter, SameBytesAsStyledWriter) {
  std::size_t laid_out_cases = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    LogRecord record;
    std::vector<std::vector<std::string_view>> items;
    Fill(c, record, items);
    LogLayout layout;
    LogRecord laid_out;
    const bool has_layout = LayOut(record, layout, laid_out);
    laid_out_cases += has_layout;
    for (const char* module : {"network_socket", "network_dns"}) {
      const std::string styled = StyledText(record, module);
      EXPECT_EQ(DirectText(record, module), styled);
      if (has_layout) {
        EXPECT_EQ(DirectText(laid_out, module), styled) << "laid out";
        // As the report step writes it: its module names copied as they stand.
        EXPECT_EQ(DirectText(laid_out, module, nullptr, true), styled) << "laid out, module verbatim";
      }
    }
  }
  // Every case but those whose names need escaping, repeat or are empty.
  EXPECT_GE(laid_out_cases, Cases().size() - 5);
}

TEST(EnvelopeWriter, LayoutsRefuseNamesTheWriterWouldHaveToSortOrEscape) {
  struct Refused {
    const char* name;
    std::vector<std::string_view> names;
  };
  const Refused refused[] = {
      {"out of order", {"b", "a"}},
      {"repeated", {"a", "a"}},
      {"upper case after lower", {"a", "B"}},
      {"a quote", {"a\"b"}},
      {"a backslash", {"a\\b"}},
      {"a control byte", {"a\tb"}},
      {"a NUL", {std::string_view("a\0b", 3)}},
      {"non-ASCII", {"\xc3\xa9"}},
      {"empty", {""}},
      {"longer than a head holds", {"abcdefghijklmnop"}},
      {"no members", {}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_THROW(MakeLogLayout(r.names.data(), r.names.size()), const char*);
  }
  static constexpr std::string_view kNames[] = {"a", "ab", "b_c"};
  constexpr LogLayout kLayout = MakeLogLayout(kNames);
  static_assert(kLayout.Index("b_c") == 2, "positions known when compiled");
  EXPECT_EQ(std::string_view(kLayout.heads[1], kLayout.head_sizes[1]), ",\n         \"ab\" : ");
  EXPECT_EQ(kLayout.all_heads, 3 * 16 + 1 + 2 + 3);
}

// Laid-out records whose texts leave the stack, or that the chunked writer
// takes, and a member never set (written as an empty text): the same bytes.
TEST(EnvelopeWriter, LaidOutRecordsOfLongTextsMatchTheStyledWriter) {
  static constexpr std::string_view kNames[] = {"a", "b", "c"};
  static constexpr LogLayout kLayout = MakeLogLayout(kNames);
  // Past 2^20 units a text goes through the chunked writer even when laid out.
  const std::size_t lengths[] = {0, 600, 700, 2000, 40000, (std::size_t(1) << 20) + 7};
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::u16string wide = Repeat(u"p\u00e9\\", n / 3);
    const std::string narrow(n, 'q');
    LogRecord record;
    record.Begin(kLayout);
    record.SetUtf16(kLayout.Index("a"), wide);
    record.SetUtf8(kLayout.Index("c"), narrow);
    EXPECT_EQ(DirectText(record, "network_dns"), StyledText(record, "network_dns"));
  }
}

// A layout with its members' kinds has a writer of its own
// (WriteDeclaredRecord); whatever the record holds, it writes the bytes the
// general writer and the styled writer do: texts to escape, a text never
// set, a text past what one check of room covers, and records unlike the
// layout (another kind, an array never set or without its text), which it
// hands to the general writer.
constexpr LogMemberDecl kDeclaredMembers[] = {{"arr", LogFieldKind::kStringArray},
                                              {"narrow", LogFieldKind::kUtf8},
                                              {"ours", LogFieldKind::kVerbatim},
                                              {"wide", LogFieldKind::kUtf16},
                                              {"zz", LogFieldKind::kUtf16}};
constexpr LogLayout kDeclared = MakeLogLayout(kDeclaredMembers);

TEST(EnvelopeWriter, DeclaredLayoutsWriteWhatTheGeneralWriterWrites) {
  static constexpr std::string_view kItems[] = {"edr", "x\"y"};
  constexpr std::string_view kItemsWritten = "[ \"edr\", \"x\\\"y\" ]";
  struct Declared {
    const char* name;
    std::u16string wide;
    std::string narrow;
    bool wide_set = true;
    bool array_set = true;
    bool array_text = true;
    bool narrow_as_wide = false;  // "narrow" set as UTF-16: not what the layout says
  };
  const Declared cases[] = {
      {"plain", u"C:\\Windows\\a.exe", "host.example"},
      {"escapes and non-ASCII", u"\"\x01\u00e9\U0001F600\xD800x\t", "\xc3\xa9\"\\\x7f\xff"},
      {"empty texts", u"", ""},
      {"a text never set", u"", "n", false},
      {"spills from the stack", Repeat(u"ab\u4e2d", 1000), std::string(5000, '"')},
      {"past one check of room", Repeat(u"a", (std::size_t(1) << 20) + 3), "n"},
      {"array never set", u"w", "n", true, false},
      {"array without its text", u"w", "n", true, true, false},
      {"another kind", u"w", "no", true, true, true, true},
  };
  for (const Declared& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string narrow_wide = Utf8ToUtf16(c.narrow);
    LogRecord declared;
    LogRecord general;
    declared.Begin(kDeclared, &WriteDeclaredRecord<kDeclared>);
    general.Begin(kDeclared);
    for (LogRecord* record : {&declared, &general}) {
      if (c.array_set) {
        record->SetStringArray(kDeclared.Index("arr"), kItems, 2, c.array_text ? kItemsWritten : std::string_view());
      }
      if (c.narrow_as_wide) {
        record->SetUtf16(kDeclared.Index("narrow"), narrow_wide);
      } else {
        record->SetUtf8(kDeclared.Index("narrow"), c.narrow);
      }
      record->SetVerbatim(kDeclared.Index("ours"), "as.dc.network.dns");
      if (c.wide_set) record->SetUtf16(kDeclared.Index("wide"), c.wide);
      record->SetUtf16(kDeclared.Index("zz"), u"last");
    }
    const std::string styled = StyledText(general, "network_dns");
    EXPECT_EQ(DirectText(general, "network_dns"), styled);
    EXPECT_EQ(DirectText(declared, "network_dns", nullptr, true), styled);
  }
}

// Verbatim texts, the first head and the module text are copied a word at a
// time, the last word overlapping what came before: every length from none
// to past the 64 bytes that take the C runtime's copy.
TEST(EnvelopeWriter, ShortCopiesOfEveryLengthAreWhole) {
  static constexpr std::string_view kNames[] = {"a", "business", "c"};
  static constexpr LogLayout kLayout = MakeLogLayout(kNames);
  static constexpr std::string_view kItems[] = {"edr"};
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~+0123456789";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string part = text.substr(0, n);
    LogRecord record;
    record.Begin(kLayout);
    record.SetVerbatim(kLayout.Index("a"), part);
    record.SetStringArray(kLayout.Index("business"), kItems, 1, "[ \"edr\" ]");
    record.SetVerbatim(kLayout.Index("c"), std::string_view(text).substr(text.size() - n));
    EXPECT_EQ(DirectText(record, part.c_str(), nullptr, true), StyledText(record, part.c_str()));
  }
}

// Plain runs are copied a word at a time (8 bytes, or 4 units): a unit that
// must be escaped, or that only just needs none, is put at every offset of
// two words, in a value of each kind and in a member name.
TEST(EnvelopeWriter, EveryEscapeClassAtEveryOffsetOfAWord) {
  const std::u16string specials[] = {u"\"", u"\\", u"\x1f", u"\x20", u"\x7f", u"\x80", u"\x7ff",
                                     std::u16string(1, u'\0'), u"\U0001F600", std::u16string(1, char16_t(0xDC00))};
  const std::u16string base = u"abcdefghijklmnopq";
  for (const std::u16string& special : specials) {
    for (std::size_t at = 0; at <= 16; ++at) {
      const std::u16string text = base.substr(0, at) + special + base.substr(at);
      SCOPED_TRACE(testing::Narrow(text));
      const std::string utf8 = Utf16ToUtf8(text);
      LogRecord record;
      ASSERT_TRUE(record.AddUtf16("u", text));
      ASSERT_TRUE(record.AddUtf8("v", utf8));
      ASSERT_TRUE(record.AddUtf8(utf8, "w"));
      const std::string styled = StyledText(record, "network_socket");
      EXPECT_EQ(DirectText(record, "network_socket"), styled);
      LogLayout layout;
      LogRecord laid_out;
      if (LayOut(record, layout, laid_out)) {
        EXPECT_EQ(DirectText(laid_out, "network_socket"), styled) << "laid out";
      }
    }
  }
}

TEST(EnvelopeWriter, LongTextsLeaveTheStackAndStillMatch) {
  struct Long {
    const char* name;
    std::size_t units;
    bool spills;
  };
  // The spill flag is checked along with the text, so a change to the size of the inline buffer
  // that moves one of these lengths across the limit shows up here even when the bytes still
  // match.
  const Long cases[] = {{"260 units", 260, false}, {"2,000 units", 2000, true}, {"32,000 units", 32000, true}};
  for (const Long& c : cases) {
    SCOPED_TRACE(c.name);
    // Each repetition is three units, and the drive and file name add eight: 260 / 3 gives 86
    // repetitions, hence 258 + 8 = 266 units. The backslash in every repetition makes the written
    // text longer than the source.
    const std::u16string path = u"C:\\" + Repeat(u"d\u00e9\\", c.units / 3) + u"x.exe";
    LogRecord record;
    record.AddUtf16("process_name", u"x.exe");
    record.AddUtf16("process_path", path);
    bool spilled = false;
    const std::string direct = DirectText(record, "network_socket", &spilled);
    EXPECT_EQ(spilled, c.spills);
    EXPECT_EQ(direct, StyledText(record, "network_socket"));
    // Twice on the same thread: a pooled block is reused, the text the same.
    EXPECT_EQ(DirectText(record, "network_socket"), direct);
  }
}

TEST(EnvelopeWriter, ThreadsWritingLongTextsAtOnceGetTheirOwnText) {
  // More threads than pooled blocks, so some fall back to their own block.
  constexpr int kThreads = 12;
  // Sized before the first thread starts. Each thread then writes just its own element, and no
  // reallocation can move the strings while others are using them.
  std::vector<std::string> seen(kThreads), expected(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &expected] {
      // Letter and length both depend on the thread: thread 0 writes 6000 times "a", thread 11
      // writes 7100 times "l". Bytes from another thread's block, or a stale tail, therefore
      // cannot go unnoticed.
      const std::u16string text = Repeat(std::u16string(1, char16_t(u'a' + t)), 6000 + 100 * t);
      LogRecord record;
      record.AddUtf16("t", text);
      expected[t] = StyledText(record, "network_dns");
      for (int i = 0; i < 20; ++i) {
        EnvelopeText out;
        if (!WriteEnvelope(record, "network_dns", out)) return;
        seen[t] = std::string(out.data(), out.size());
        // Stopping at the first difference leaves the wrong text in seen, where the comparison
        // after the joins finds and prints it.
        if (seen[t] != expected[t]) return;
      }
    });
  }
  // All threads must have finished before seen and expected are read without a lock.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected[t]) << "thread " << t;
}

// Takes the place of the reallocation function and refuses every request, whatever the size.
void* NoMemory(void*, std::size_t) { return nullptr; }

// The checks inside are EXPECT, which do not leave the test, so a failed one still reaches the
// call that takes the refusing allocator out again. Left in place, it would break the long texts
// of later tests.
TEST(EnvelopeWriter, GrowthWithoutMemoryFailsAndReportDropsTheRecordWithItsErrorLine) {
  // Larger than any block the pool keeps (control units take six bytes each).
  const std::u16string long_text = Repeat(u"\x01", 400000);
  LogRecord record;
  record.AddUtf16("t", long_text);
  SetEnvelopeReallocForTest(&NoMemory);
  {
    EnvelopeText text;
    EXPECT_FALSE(WriteEnvelope(record, "network_socket", text));
    EXPECT_TRUE(text.failed());

    FakeFramework fake;
    LogTail tail;
    Report(fake.abi(), record, kReportTypeSocket);
    // The text is finished before an item is requested, so a failed text leaves no half-filled
    // item behind in the framework.
    EXPECT_EQ(fake.create_calls(), 0);
    std::vector<std::u16string> lines;
    for (const std::u16string& line : tail.Lines()) lines.push_back(LevelAndMessage(line));
    EXPECT_EQ(lines, std::vector<std::u16string>{u"ERROR JSON序列化发生异常, 上报失败"});
  }
  SetEnvelopeReallocForTest(nullptr);
  // A short record needs no memory at all, and a long one again works.
  LogRecord small;
  small.AddUtf8("a", "b");
  SetEnvelopeReallocForTest(&NoMemory);
  EXPECT_EQ(DirectText(small, "network_socket"), StyledText(small, "network_socket"));
  SetEnvelopeReallocForTest(nullptr);
  // The record that failed before must now be written in full: the failure belonged to that one
  // EnvelopeText and left nothing behind in the record or the pool.
  EXPECT_EQ(DirectText(record, "network_socket"), StyledText(record, "network_socket"));
}

// Sends the same record through both overloads of Report, the flat record and its jsoncpp form,
// and compares what the framework receives field by field.
TEST(EnvelopeWriter, ReportOfTheFlatRecordHandsOverWhatTheStyledPathDoes) {
  LogRecord record;
  const std::string_view edr[] = {"edr"};
  record.AddStringArray("business", edr, 1);
  record.AddUtf16("process_path", u"C:\\b\u00fccher\\app.exe");
  // The 7 is neither of the two named types, so the choice of module for other numbers is compared
  // as well.
  for (const std::int32_t type : {kReportTypeSocket, kReportTypeDns, 7}) {
    SCOPED_TRACE(type);
    // Two frameworks, so each holds exactly the one item of its own path.
    FakeFramework direct, styled;
    Report(direct.abi(), record, type);
    Report(styled.abi(), LogRecordToJson(record), type);
    const auto got = direct.Submitted();
    const auto want = styled.Submitted();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got[0].attributes.size(), 6u);
    ASSERT_EQ(got[0].attributes.size(), want[0].attributes.size());
    for (std::size_t i = 0; i < want[0].attributes.size(); ++i) {
      SCOPED_TRACE(want[0].attributes[i].name);
      EXPECT_EQ(got[0].attributes[i].name, want[0].attributes[i].name);
      EXPECT_EQ(got[0].attributes[i].kind, want[0].attributes[i].kind);
      // Number, text and count are compared whatever the kind, so fields that a kind does not use
      // must agree too.
      EXPECT_EQ(got[0].attributes[i].number, want[0].attributes[i].number);
      EXPECT_EQ(got[0].attributes[i].text, want[0].attributes[i].text);
      EXPECT_EQ(got[0].attributes[i].count, want[0].attributes[i].count);
    }
    EXPECT_EQ(got[0].releases, 1);
    EXPECT_TRUE(direct.Unexpected().empty());
  }
}

}  // namespace
}  // namespace halden

namespace halden {
namespace {

TEST(HeldReportContent, SubmittedLaterItIsByteForByteWhatAnImmediateReportHandsOver) {
  LogRecord record;
  const std::string_view edr[] = {"edr"};
  record.AddStringArray("business", edr, 1);
  record.AddUtf16("process_path", u"C:\\b\u00fccher\\\"app\".exe\t");
  record.AddUtf8("time", "2027-01-01 12:00:00");
  for (const std::int32_t type : {kReportTypeSocket, kReportTypeDns}) {
    SCOPED_TRACE(type);
    FakeFramework now, later;
    Report(now.abi(), record, type);
    std::string held;
    ASSERT_TRUE(ReportContentText(record, type, &held));
    SubmitReportContent(later.abi(), held.c_str(), held.size(), type);
    const auto want = now.Submitted();
    const auto got = later.Submitted();
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].attributes.size(), want[0].attributes.size());
    for (std::size_t i = 0; i < want[0].attributes.size(); ++i) {
      SCOPED_TRACE(want[0].attributes[i].name);
      EXPECT_EQ(got[0].attributes[i].name, want[0].attributes[i].name);
      EXPECT_EQ(got[0].attributes[i].kind, want[0].attributes[i].kind);
      EXPECT_EQ(got[0].attributes[i].text, want[0].attributes[i].text);
      EXPECT_EQ(got[0].attributes[i].number, want[0].attributes[i].number);
    }
  }
}

}  // namespace
}  // namespace halden
