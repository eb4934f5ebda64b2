#pragma once
// The reporting framework's three operation tables with the agent's layout,
// for every stand-in of ASCore.dll outside its test double: each slot holds
// what the stand-in gives for it, and the operations the plug-in calls are put
// in their places (their types checked against report/framework_abi.h).
#include <array>
#include <cstddef>

#include "report/framework_abi.h"

namespace halden::testing {

constexpr std::size_t kFrameworkSlots = 32;
constexpr std::size_t kItemSlots = 8;
constexpr std::size_t kRefCountedSlots = 3;

// The operations the plug-in calls.
struct PluginCalls {
  framework::CreateReportItemFn create_report_item;
  framework::SubmitReportItemFn submit_report_item;
  framework::SetIntAttrFn set_int_attr;
  framework::SetStringAttrFn set_string_attr;
  framework::SetDataAttrFn set_data_attr;
  framework::ReleaseFn release;
};

struct OperationTables {
  using FrameworkTable = std::array<void*, kFrameworkSlots>;
  using ItemTable = std::array<void*, kItemSlots>;
  using RefCountedTable = std::array<void*, kRefCountedSlots>;

  // Every slot the plug-in never calls holds `other`.
  OperationTables(const PluginCalls& calls, void* other) {
    framework_table.fill(other);
    item_table.fill(other);
    refcounted_table.fill(other);
    Place(calls);
  }
  // Each slot the plug-in never calls holds what the given tables have there.
  OperationTables(const PluginCalls& calls, const FrameworkTable& framework_slots, const ItemTable& item_slots,
                  const RefCountedTable& refcounted_slots)
      : framework_table(framework_slots), item_table(item_slots), refcounted_table(refcounted_slots) {
    Place(calls);
  }

  FrameworkTable framework_table;
  ItemTable item_table;
  RefCountedTable refcounted_table;

 private:
  void Place(const PluginCalls& calls) {
    using namespace framework;
    framework_table[kCreateReportItem] = TableEntry<CreateReportItemFn>(calls.create_report_item);
    framework_table[kSubmitReportItem] = TableEntry<SubmitReportItemFn>(calls.submit_report_item);
    item_table[kSetIntAttr] = TableEntry<SetIntAttrFn>(calls.set_int_attr);
    item_table[kSetStringAttr] = TableEntry<SetStringAttrFn>(calls.set_string_attr);
    item_table[kSetDataAttr] = TableEntry<SetDataAttrFn>(calls.set_data_attr);
    refcounted_table[kRelease] = TableEntry<ReleaseFn>(calls.release);
  }
};

}  // namespace halden::testing
