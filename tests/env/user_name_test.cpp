#include "env/user_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace halden {
namespace {

// What the system answers, lookup after lookup; the last answer repeats.
std::vector<std::u16string> g_answers;
std::atomic<std::size_t> g_lookups{0};

std::u16string ScriptedLookup() {
  const std::size_t n = g_lookups.fetch_add(1);
  return g_answers.empty() ? std::u16string() : g_answers[std::min(n, g_answers.size() - 1)];
}

void Script(std::vector<std::u16string> answers) {
  g_answers = std::move(answers);
  g_lookups = 0;
}

constexpr std::uint32_t kMinute = UserNameSource::kLookupIntervalMs;

TEST(UserNameSource, LooksAgainOnceAMinuteUntilAnInteractiveUserIsFound) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::vector<std::u16string> answers;
    // The name read at start, +1 ms before a minute, +1 minute, +2 minutes, +10 minutes.
    std::vector<std::u16string> seen;
    std::size_t lookups;
  };
  const Case cases[] = {
      {"nobody logged on yet", 1000, {u"", u"", u"alice", u"bob"}, {u"", u"", u"", u"alice", u"alice"}, 3},
      {"the system account at first", 5, {u"SYSTEM", u"alice"}, {u"SYSTEM", u"SYSTEM", u"alice", u"alice", u"alice"}, 2},
      {"an interactive user from the start", 5, {u"alice", u"bob"}, {u"alice", u"alice", u"alice", u"alice", u"alice"}, 1},
      {"across the tick count's wrap", 0xFFFF0000u, {u"system", u"carol"}, {u"system", u"system", u"carol", u"carol", u"carol"}, 2},
      {"nobody for ever", 0, {u""}, {u"", u"", u"", u"", u""}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.answers);
    UserNameSource source(&ScriptedLookup);
    EXPECT_EQ(source.FinalName(), nullptr);
    source.Start(c.start);
    const std::uint32_t at[] = {c.start, c.start + kMinute - 1, c.start + kMinute, c.start + 2 * kMinute,
                                c.start + 10 * kMinute};
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(source.Current(at[i]), c.seen[i]);
      // Kept for good exactly when an interactive user's name was found.
      const std::u16string* kept = source.FinalName();
      EXPECT_EQ(kept != nullptr, IsInteractiveUserName(c.seen[i]));
      if (kept) {
        EXPECT_EQ(*kept, c.seen[i]);
      }
    }
    EXPECT_EQ(g_lookups.load(), c.lookups);
  }
}

TEST(UserNameSource, SystemAccountNameInAnyCaseIsNotKept) {
  const struct {
    const char16_t* name;
    bool interactive;
  } cases[] = {{u"", false},       {u"system", false}, {u"SYSTEM", false}, {u"System", false},
               {u"systems", true}, {u"alice", true},   {u"syst", true}};
  for (const auto& c : cases) EXPECT_EQ(IsInteractiveUserName(c.name), c.interactive) << c.name[0];
}

TEST(UserNameSource, NamesHandedOutStayValidWhileOthersLookAgain) {
  Script({u"", u"SYSTEM", u"alice"});
  UserNameSource source(&ScriptedLookup);
  source.Start(0);
  std::atomic<std::uint32_t> now{0};
  std::vector<std::thread> agents;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    agents.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::u16string& name = source.Current(now.load());
        const std::u16string copy = name;  // read after others may have published
        if (copy != u"" && copy != u"SYSTEM" && copy != u"alice") bad.fetch_add(1);
      }
    });
  }
  for (int step = 1; step <= 3; ++step) {
    now.store(step * kMinute);
    std::this_thread::yield();
  }
  for (auto& t : agents) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(source.Current(10 * kMinute), source.Current(20 * kMinute));
}

}  // namespace
}  // namespace halden
