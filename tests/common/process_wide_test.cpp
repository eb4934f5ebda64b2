// The unload sequence of the process-wide objects, with stand-ins that record
// when they go: the order of UnloadOrder whatever the order they were built
// in, nothing destroyed once one of them must stay, each destroyed once.
#include "common/process_wide.h"

#include <gtest/gtest.h>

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

TEST(ProcessWide, ADestroyedObjectIsNoticedOnceAndMayBeBuiltAgain) {
  std::vector<std::string> events;
  ProcessWideRegistry registry;
  ProcessWide<Stand> guids{UnloadOrder::kProcessGuids, nullptr, registry};
  EXPECT_FALSE(guids.TakeDestroyed());
  guids.Emplace("first", events);
  guids.Destroy();
  EXPECT_EQ(guids.get(), nullptr);
  EXPECT_TRUE(guids.TakeDestroyed());
  EXPECT_FALSE(guids.TakeDestroyed());
  Stand& second = guids.Emplace("second", events);
  EXPECT_EQ(guids.get(), &second);
  // Built again, it is enrolled again.
  registry.UnloadAll();
  EXPECT_EQ(events, (std::vector<std::string>{"destroyed first", "destroyed second"}));
}

}  // namespace
}  // namespace halden
