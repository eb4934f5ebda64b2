// The unload sequence of the process-wide objects, with stand-ins that record
// when they go: the order of UnloadOrder whatever the order they were built
// in, nothing destroyed once one of them must stay, each destroyed once and
// never built again.
#include "common/process_wide.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace halden {
namespace {

struct Stand {
  Stand(const char* name, std::vector<std::string>& events) : name(name), events(events) {}
  ~Stand() { events.push_back(std::string("destroyed ") + name); }
  const char* name;
  std::vector<std::string>& events;
  bool watcher_abandoned = false;  // for the collector's stand-in
};

// One stand-in for each place of the real sequence, in its own registry.
struct Objects {
  static bool StopCollector(Stand& collector) {
    collector.events.push_back("collector stops its watcher");
    return !collector.watcher_abandoned;
  }

  std::vector<std::string> events;
  ProcessWideRegistry registry;
  ProcessWide<Stand> collector{UnloadOrder::kCollector, &StopCollector, registry};
  ProcessWide<Stand> guids{UnloadOrder::kProcessGuids, nullptr, registry};
  ProcessWide<Stand> install_dir{UnloadOrder::kInstallDir, nullptr, registry};
  ProcessWide<Stand> owners{UnloadOrder::kObjectOwners, nullptr, registry};
  ProcessWide<Stand> blocks{UnloadOrder::kEnvelopeBlocks, nullptr, registry};
  ProcessWide<Stand> logger{UnloadOrder::kLogger, nullptr, registry};
  ProcessWide<Stand> clock{UnloadOrder::kClock, nullptr, registry};

  // Built as a first action builds them: the logger and the clock first, the
  // collector, then what its calls reach.
  void BuildAll() {
    logger.Emplace("logger", events);
    clock.Emplace("clock", events);
    collector.Emplace("collector", events);
    owners.Emplace("object owners", events);
    install_dir.Emplace("install dir", events);
    guids.Emplace("process guids", events);
    blocks.Emplace("envelope blocks", events);
  }
};

TEST(ProcessWide, UnloadRunsInTheOneOrderWhateverTheOrderOfBuilding) {
  Objects objects;
  objects.BuildAll();
  objects.registry.UnloadAll();
  const std::vector<std::string> expected = {
      "collector stops its watcher", "destroyed collector",       "destroyed process guids",
      "destroyed install dir",       "destroyed object owners",   "destroyed envelope blocks",
      "destroyed logger",            "destroyed clock"};
  EXPECT_EQ(objects.events, expected);
  EXPECT_FALSE(objects.registry.kept());
  EXPECT_TRUE(objects.registry.unloaded());
  EXPECT_EQ(objects.collector.get(), nullptr);
  EXPECT_EQ(objects.clock.get(), nullptr);
}

TEST(ProcessWide, AnAbandonedWatcherKeepsEveryObject) {
  Objects objects;
  objects.BuildAll();
  objects.collector.get()->watcher_abandoned = true;
  objects.registry.UnloadAll();
  EXPECT_EQ(objects.events, std::vector<std::string>{"collector stops its watcher"});
  EXPECT_TRUE(objects.registry.kept());
  EXPECT_FALSE(objects.registry.unloaded());
  // A second run (a second static destructor) keeps them too.
  objects.registry.UnloadAll();
  EXPECT_EQ(objects.events.size(), 1u);
  for (const ProcessWide<Stand>* kept : {&objects.collector, &objects.guids, &objects.logger, &objects.clock}) {
    ASSERT_NE(kept->get(), nullptr);
    EXPECT_EQ(&kept->get()->events, &objects.events);
  }
  // What they held is freed by hand here; in the module it stays for the process.
  for (ProcessWide<Stand>* kept : {&objects.collector, &objects.guids, &objects.install_dir, &objects.owners,
                                   &objects.blocks, &objects.logger, &objects.clock}) {
    kept->Destroy();
  }
}

TEST(ProcessWide, OnlyBuiltObjectsGoAndEachGoesOnce) {
  Objects objects;
  objects.logger.Emplace("logger", objects.events);
  objects.guids.Emplace("process guids", objects.events);
  objects.clock.Emplace("clock", objects.events);
  objects.clock.Destroy();  // gone before the sequence, as a test may make it
  objects.registry.UnloadAll();
  EXPECT_EQ(objects.events, (std::vector<std::string>{"destroyed clock", "destroyed process guids", "destroyed logger"}));
  objects.registry.UnloadAll();
  EXPECT_EQ(objects.events.size(), 3u);
}

// An object built once the registry can no longer destroy it would outlive
// the module: every later Emplace raises the dead reference and builds nothing.
TEST(ProcessWide, NothingIsBuiltAgainOnceDestroyedOrOnceTheSequenceRan) {
  struct Case {
    const char* name;
    bool built_first;  // the process GUIDs' stand-in exists before the end
    void (*end)(Objects&);
  };
  const Case cases[] = {
      {"destroyed alone", true, [](Objects& o) { o.guids.Destroy(); }},
      {"destroyed by the sequence", true, [](Objects& o) { o.registry.UnloadAll(); }},
      {"never built, the sequence ran", false, [](Objects& o) { o.registry.UnloadAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Objects objects;
    if (c.built_first) objects.guids.Emplace("process guids", objects.events);
    c.end(objects);
    const std::vector<std::string> after_end = objects.events;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        objects.guids.Emplace("process guids again", objects.events);
        ADD_FAILURE() << "built after its end, attempt " << attempt;
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Dead Reference Detected");
      }
      EXPECT_EQ(objects.guids.get(), nullptr);
    }
    objects.registry.UnloadAll();
    EXPECT_EQ(objects.events, after_end) << "something was built and destroyed again";
    for (ProcessWide<Stand>* other : {&objects.collector, &objects.guids, &objects.install_dir, &objects.owners,
                                      &objects.blocks, &objects.logger, &objects.clock}) {
      other->Destroy();
    }
  }
}

// Kept by an abandoned watcher, nothing is destroyed: what that thread builds
// later stays with the rest, and a sequence that ran does not stop it.
TEST(ProcessWide, AfterAnAbandonedWatcherAnObjectMayStillBeBuilt) {
  Objects objects;
  objects.collector.Emplace("collector", objects.events);
  objects.collector.get()->watcher_abandoned = true;
  objects.registry.UnloadAll();
  ASSERT_TRUE(objects.registry.kept());
  EXPECT_FALSE(objects.registry.unloaded());
  Stand& owners = objects.owners.Emplace("object owners", objects.events);
  EXPECT_EQ(objects.owners.get(), &owners);
  objects.registry.UnloadAll();
  EXPECT_EQ(objects.events, std::vector<std::string>{"collector stops its watcher"});
  objects.collector.Destroy();
  objects.owners.Destroy();
}

}  // namespace
}  // namespace halden
