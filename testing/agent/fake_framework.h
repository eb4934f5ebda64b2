#pragma once
// An in-process reporting framework with the agent's operation tables: it keeps
// every item, the attributes set on it in order, its submission and releases.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/framework_tables.h"
#include "report/framework_abi.h"

namespace halden::testing {

struct FakeAttribute {
  enum class Kind { kInt, kString, kData };
  std::string name;
  Kind kind = Kind::kInt;
  std::int32_t number = 0;
  std::string text;            // the string value, or the data's bytes as given
  std::uint32_t count = 0;     // the data's byte count as passed
};

struct FakeItemState {
  std::vector<FakeAttribute> attributes;
  bool submitted = false;
  int releases = 0;
  int add_refs = 0;
};

class FakeFramework {
 public:
  FakeFramework();
  FakeFramework(const FakeFramework&) = delete;
  FakeFramework& operator=(const FakeFramework&) = delete;

  framework::IReportFramework* abi() { return &shell_.abi; }

  // Create-item then yields null instead of an item.
  void set_yield_no_item(bool value) { yield_no_item_ = value; }

  // Copies, so that a test reads them while nothing else changes them.
  std::vector<FakeItemState> Items() const;
  std::vector<FakeItemState> Submitted() const;
  int create_calls() const;
  // "framework 7", "item 4", "refcounted 0": slots the plug-in must never call.
  std::vector<std::string> Unexpected() const;

 private:
  struct FrameworkShell {
    framework::IReportFramework abi;
    FakeFramework* owner;
  };
  struct ItemShell {
    framework::IReportItem abi;
    FakeFramework* owner;
    std::size_t index;
  };

  static FakeFramework* Owner(framework::IReportFramework* self);
  static ItemShell* Shell(framework::IReportItem* self);
  static ItemShell* Shell(framework::IRefCounted* self);

  static framework::IReportItem* HALDEN_FRAMEWORK_CALL Create(framework::IReportFramework* self);
  static std::int32_t HALDEN_FRAMEWORK_CALL Submit(framework::IReportFramework* self,
                                                   framework::IReportItem* item);
  static std::int32_t HALDEN_FRAMEWORK_CALL SetInt(framework::IReportItem* self, const char* name,
                                                   std::int32_t value);
  static std::int32_t HALDEN_FRAMEWORK_CALL SetString(framework::IReportItem* self,
                                                      const char* name, const char* value);
  static std::int32_t HALDEN_FRAMEWORK_CALL SetData(framework::IReportItem* self, const char* name,
                                                    const void* data, std::uint32_t count);
  static std::int32_t HALDEN_FRAMEWORK_CALL QueryInterface(framework::IRefCounted* self,
                                                           const void* iid, void** out);
  static std::uint32_t HALDEN_FRAMEWORK_CALL AddRef(framework::IRefCounted* self);
  static std::uint32_t HALDEN_FRAMEWORK_CALL Release(framework::IRefCounted* self);
  template <std::size_t N>
  static void HALDEN_FRAMEWORK_CALL UnexpectedFramework(framework::IReportFramework* self) {
    Owner(self)->Record("framework", static_cast<int>(N));
  }
  template <std::size_t N>
  static void HALDEN_FRAMEWORK_CALL UnexpectedItem(framework::IReportItem* self) {
    Shell(self)->owner->Record("item", static_cast<int>(N));
  }
  // Every slot the plug-in must not call records its number.
  template <std::size_t... N>
  static OperationTables::FrameworkTable UnexpectedFrameworkSlots(std::index_sequence<N...>) {
    return {reinterpret_cast<void*>(&UnexpectedFramework<N>)...};
  }
  template <std::size_t... N>
  static OperationTables::ItemTable UnexpectedItemSlots(std::index_sequence<N...>) {
    return {reinterpret_cast<void*>(&UnexpectedItem<N>)...};
  }

  void Record(const char* table, int slot);

  OperationTables tables_;
  FrameworkShell shell_;
  bool yield_no_item_ = false;

  mutable std::mutex mutex_;
  int create_calls_ = 0;
  // Stable addresses: the plug-in holds item pointers while others are made.
  std::deque<ItemShell> shells_;
  std::deque<FakeItemState> items_;
  std::vector<std::string> unexpected_;
};

}  // namespace halden::testing
