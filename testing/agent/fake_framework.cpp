#include "agent/fake_framework.h"

#include <cstddef>

namespace halden::testing {

using framework::IRefCounted;
using framework::IReportFramework;
using framework::IReportItem;

FakeFramework::FakeFramework()
    : tables_(PluginCalls{&Create, &Submit, &SetInt, &SetString, &SetData, &Release},
              UnexpectedFrameworkSlots(std::make_index_sequence<kFrameworkSlots>()),
              UnexpectedItemSlots(std::make_index_sequence<kItemSlots>()),
              {reinterpret_cast<void*>(&QueryInterface), reinterpret_cast<void*>(&AddRef), nullptr}),
      shell_{{tables_.framework_table.data()}, this} {}

FakeFramework* FakeFramework::Owner(IReportFramework* self) {
  return reinterpret_cast<FrameworkShell*>(self)->owner;
}

FakeFramework::ItemShell* FakeFramework::Shell(IReportItem* self) {
  return reinterpret_cast<ItemShell*>(self);
}

FakeFramework::ItemShell* FakeFramework::Shell(IRefCounted* self) {
  return reinterpret_cast<ItemShell*>(reinterpret_cast<char*>(self) -
                                      offsetof(IReportItem, refcounted));
}

void FakeFramework::Record(const char* table, int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  unexpected_.push_back(std::string(table) + " " + std::to_string(slot));
}

IReportItem* HALDEN_FRAMEWORK_CALL FakeFramework::Create(IReportFramework* self) {
  FakeFramework* owner = Owner(self);
  std::lock_guard<std::mutex> lock(owner->mutex_);
  ++owner->create_calls_;
  if (owner->yield_no_item_) return nullptr;
  owner->items_.emplace_back();
  ItemShell& shell = owner->shells_.emplace_back();
  shell.abi.table = owner->tables_.item_table.data();
  shell.abi.refcounted.table = owner->tables_.refcounted_table.data();
  shell.owner = owner;
  shell.index = owner->items_.size() - 1;
  return &shell.abi;
}

std::int32_t HALDEN_FRAMEWORK_CALL FakeFramework::Submit(IReportFramework* self, IReportItem* item) {
  FakeFramework* owner = Owner(self);
  std::lock_guard<std::mutex> lock(owner->mutex_);
  owner->items_[Shell(item)->index].submitted = true;
  return 0;
}

std::int32_t HALDEN_FRAMEWORK_CALL FakeFramework::SetInt(IReportItem* self, const char* name,
                                                         std::int32_t value) {
  ItemShell* shell = Shell(self);
  FakeAttribute attribute;
  attribute.name = name;
  attribute.kind = FakeAttribute::Kind::kInt;
  attribute.number = value;
  std::lock_guard<std::mutex> lock(shell->owner->mutex_);
  shell->owner->items_[shell->index].attributes.push_back(std::move(attribute));
  return 0;
}

std::int32_t HALDEN_FRAMEWORK_CALL FakeFramework::SetString(IReportItem* self, const char* name,
                                                            const char* value) {
  ItemShell* shell = Shell(self);
  FakeAttribute attribute;
  attribute.name = name;
  attribute.kind = FakeAttribute::Kind::kString;
  attribute.text = value;
  std::lock_guard<std::mutex> lock(shell->owner->mutex_);
  shell->owner->items_[shell->index].attributes.push_back(std::move(attribute));
  return 0;
}

std::int32_t HALDEN_FRAMEWORK_CALL FakeFramework::SetData(IReportItem* self, const char* name,
                                                          const void* data, std::uint32_t count) {
  ItemShell* shell = Shell(self);
  FakeAttribute attribute;
  attribute.name = name;
  attribute.kind = FakeAttribute::Kind::kData;
  attribute.text.assign(static_cast<const char*>(data), count);
  attribute.count = count;
  std::lock_guard<std::mutex> lock(shell->owner->mutex_);
  shell->owner->items_[shell->index].attributes.push_back(std::move(attribute));
  return 0;
}

std::int32_t HALDEN_FRAMEWORK_CALL FakeFramework::QueryInterface(IRefCounted* self, const void*,
                                                                 void**) {
  Shell(self)->owner->Record("refcounted", 0);
  return -1;
}

std::uint32_t HALDEN_FRAMEWORK_CALL FakeFramework::AddRef(IRefCounted* self) {
  ItemShell* shell = Shell(self);
  std::lock_guard<std::mutex> lock(shell->owner->mutex_);
  ++shell->owner->items_[shell->index].add_refs;
  return 2;
}

std::uint32_t HALDEN_FRAMEWORK_CALL FakeFramework::Release(IRefCounted* self) {
  ItemShell* shell = Shell(self);
  std::lock_guard<std::mutex> lock(shell->owner->mutex_);
  ++shell->owner->items_[shell->index].releases;
  return 0;
}

std::vector<FakeItemState> FakeFramework::Items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {items_.begin(), items_.end()};
}

std::vector<FakeItemState> FakeFramework::Submitted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakeItemState> submitted;
  for (const FakeItemState& item : items_)
    if (item.submitted) submitted.push_back(item);
  return submitted;
}

int FakeFramework::create_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return create_calls_;
}

std::vector<std::string> FakeFramework::Unexpected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unexpected_;
}

}  // namespace halden::testing
