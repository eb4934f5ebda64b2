// Every line the code can write has its row in docs/diagnostic-log.md, and
// every row there is a line the code can write: the formats passed to the
// logger in src/ against the backticked formats of the table's message column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Line = std::pair<std::string, std::string>;  // level name, format as written

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The literal(s) starting at text[at]: one or more u"..." pieces, adjacent
// ones joined as the compiler joins them. Empty when there is none.
bool ReadLiterals(const std::string& text, std::size_t at, std::string* out) {
  bool any = false;
  for (;;) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (text.compare(at, 2, "u\"") != 0 && text.compare(at, 2, "L\"") != 0) return any;
    at += 2;
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) {
        ++at;
        const char c = text[at];
        out->push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
      } else {
        out->push_back(text[at]);
      }
    }
    if (at >= text.size()) return false;
    ++at;
    any = true;
  }
}

// The (level, format) pairs of one source text: calls of Log or of the
// logger's own OwnLine whose first argument is a kLog level and whose second
// is a literal or a constant of the same file defined by a literal. A call
// whose format cannot be read that way goes to *unreadable.
std::set<Line> FormatsInSource(const std::string& text, const std::string& name,
                               std::vector<std::string>* unreadable) {
  static const std::map<std::string, std::string> kLevels = {{"kLogDebug", "DEBUG"},   {"kLogTrace", "TRACE"},
                                                              {"kLogWarning", "WARNING"}, {"kLogError", "ERROR"},
                                                              {"kLogFatal", "FATAL"}};
  static const std::regex call(R"(\b(?:Log|OwnLine)\(\s*(kLog[A-Za-z]+)\s*,\s*)");
  std::set<Line> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const std::size_t at = static_cast<std::size_t>(m.position(0) + m.length(0));
    const auto level = kLevels.find(m[1].str());
    const std::string where = name + " at offset " + std::to_string(m.position(0));
    if (level == kLevels.end()) {
      unreadable->push_back(where + ": level " + m[1].str());
      continue;
    }
    std::string format;
    if (!ReadLiterals(text, at, &format)) {
      std::smatch id;
      const std::string rest = text.substr(at, 200);
      if (!std::regex_search(rest, id, std::regex(R"(^([A-Za-z_]\w*)\s*[,)])"))) {
        unreadable->push_back(where + ": " + rest.substr(0, 60));
        continue;
      }
      const std::regex definition("\\b" + id[1].str() + R"(\s*(?:\[\s*\])?\s*=\s*)");
      std::smatch def;
      if (!std::regex_search(text, def, definition) ||
          !ReadLiterals(text, static_cast<std::size_t>(def.position(0) + def.length(0)), &format)) {
        unreadable->push_back(where + ": constant " + id[1].str() + " is not defined by a literal in the file");
        continue;
      }
    }
    out.insert({level->second, format});
  }
  return out;
}

// Splits a table row at the bars that are outside backticks.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (const char c : row) {
    if (c == '`') quoted = !quoted;
    if (c == '|' && !quoted) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.push_back(cell);
  return cells;
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  const std::size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The (level, format) pairs of the table: each backticked text of a row's
// message column is one format, at the row's level.
std::set<Line> FormatsInTable(const std::string& markdown, std::vector<std::string>* bad_rows) {
  static const std::set<std::string> kNames = {"DEBUG", "TRACE", "WARNING", "ERROR", "FATAL"};
  std::set<Line> out;
  std::istringstream lines(markdown);
  for (std::string row; std::getline(lines, row);) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (row.rfind("|", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(row);
    if (cells.size() < 3) continue;
    const std::string level = Trim(cells[1]);
    if (level == "level" || level.find_first_not_of("-: ") == std::string::npos) continue;  // head
    if (kNames.count(level) == 0) {
      bad_rows->push_back(row);
      continue;
    }
    const std::string& message = cells[2];
    bool any = false;
    for (std::size_t open = message.find('`'); open != std::string::npos; open = message.find('`', open)) {
      const std::size_t close = message.find('`', open + 1);
      if (close == std::string::npos) break;
      out.insert({level, message.substr(open + 1, close - open - 1)});
      any = true;
      open = close + 1;
    }
    if (!any) bad_rows->push_back(row);
  }
  return out;
}

std::string Show(const Line& line) { return line.first + " `" + line.second + "`"; }

// The checks themselves, on texts made for them, so that the comparison
// below cannot pass by reading nothing.
TEST(DiagnosticTable, ScannerReadsEveryFormOfCall) {
  const std::string source = R"src(
constexpr char16_t kGone[] = u"gone %s";
void F() {
  Logger().Log(kLogError, u"one %d", 1);
  Logger().Log(kLogTrace,
               u"joined %s "
               u"across lines", x);
  Logger().Log(kLogWarning, kGone);
  logger->Log(kLogDebug, u"quote \" and backslash \\ kept");
  return OwnLine(kLogTrace, u"own");
  void Log(std::int32_t level, const char16_t* format);
}
)src";
  std::vector<std::string> unreadable;
  const std::set<Line> found = FormatsInSource(source, "sample", &unreadable);
  const std::set<Line> expected = {{"ERROR", "one %d"},
                                   {"TRACE", "joined %s across lines"},
                                   {"WARNING", "gone %s"},
                                   {"DEBUG", "quote \" and backslash \\ kept"},
                                   {"TRACE", "own"}};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(unreadable.empty());

  FormatsInSource("Logger().Log(kLogError, Compute());", "bad", &unreadable);
  FormatsInSource("Logger().Log(kLogError, kNowhere);", "bad", &unreadable);
  EXPECT_EQ(unreadable.size(), 2u);
}

TEST(DiagnosticTable, TableReaderTakesTheMessageColumnsFormats) {
  const std::string table =
      "| level | message | meaning | what to do |\n"
      "|---|---|---|---|\n"
      "| ERROR | `a %s` / `b|c` | `not a format` | `nor this` |\n"
      "| TRACE | `d` | x | y |\r\n"
      "| INFO? | `e` | x | y |\n"
      "| TRACE | no format | x | y |\n";
  std::vector<std::string> bad;
  const std::set<Line> found = FormatsInTable(table, &bad);
  const std::set<Line> expected = {{"ERROR", "a %s"}, {"ERROR", "b|c"}, {"TRACE", "d"}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(bad.size(), 2u);
}

TEST(DiagnosticTable, EveryLineHasItsRowAndEveryRowItsLine) {
  const std::filesystem::path root(HALDEN_SOURCE_DIR);
  std::set<Line> code;
  std::map<Line, std::string> where;
  std::vector<std::string> unreadable;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    ++files;
    const std::string name = std::filesystem::relative(entry.path(), root).generic_string();
    for (const Line& line : FormatsInSource(ReadText(entry.path()), name, &unreadable)) {
      code.insert(line);
      where.emplace(line, name);
    }
  }
  ASSERT_GT(files, 0u) << "no sources under " << root;
  for (const std::string& u : unreadable) ADD_FAILURE() << "a logger call whose format the table cannot name: " << u;

  std::vector<std::string> bad_rows;
  const std::string markdown = ReadText(root / "docs" / "diagnostic-log.md");
  ASSERT_FALSE(markdown.empty());
  const std::set<Line> table = FormatsInTable(markdown, &bad_rows);
  for (const std::string& row : bad_rows) {
    ADD_FAILURE() << "a row without a level of 1..5 or without a backticked format: " << row;
  }
  for (const Line& line : code) {
    if (table.count(line) == 0) ADD_FAILURE() << "no row in docs/diagnostic-log.md for " << Show(line) << " (" << where[line] << ")";
  }
  for (const Line& line : table) {
    if (code.count(line) == 0) ADD_FAILURE() << "a row of docs/diagnostic-log.md that no code writes: " << Show(line);
  }
  ASSERT_FALSE(code.empty());
}

}  // namespace
