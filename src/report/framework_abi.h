#pragma once
// The agent's reporting framework (ASCore.dll) as the plug-in calls it: every
// operation is a slot in an operation table, called with __stdcall and the
// object as its first argument. Declared here once, for the plug-in and for
// the test double alike.
#include <cstdint>

#if defined(_WIN32)
#define HALDEN_FRAMEWORK_CALL __stdcall
#else
#define HALDEN_FRAMEWORK_CALL
#endif

namespace halden::framework {

// The item's reference-counted second interface; its table follows the
// first table's reference inside the item.
struct IRefCounted {
  void* const* table;
};

struct IReportItem {
  void* const* table;
  IRefCounted refcounted;
};

struct IReportFramework {
  void* const* table;
};

// Operation positions (0-based) in the tables.
constexpr int kCreateReportItem = 14;  // framework
constexpr int kSubmitReportItem = 29;  // framework
constexpr int kSetIntAttr = 2;         // item
constexpr int kSetStringAttr = 3;      // item
constexpr int kSetDataAttr = 5;        // item
constexpr int kRelease = 2;            // item's reference-counted interface

using CreateReportItemFn = IReportItem*(HALDEN_FRAMEWORK_CALL*)(IReportFramework* self);
using SubmitReportItemFn = std::int32_t(HALDEN_FRAMEWORK_CALL*)(IReportFramework* self,
                                                                IReportItem* item);
using SetIntAttrFn = std::int32_t(HALDEN_FRAMEWORK_CALL*)(IReportItem* self, const char* name,
                                                          std::int32_t value);
using SetStringAttrFn = std::int32_t(HALDEN_FRAMEWORK_CALL*)(IReportItem* self, const char* name,
                                                             const char* value);
using SetDataAttrFn = std::int32_t(HALDEN_FRAMEWORK_CALL*)(IReportItem* self, const char* name,
                                                           const void* data, std::uint32_t count);
using ReleaseFn = std::uint32_t(HALDEN_FRAMEWORK_CALL*)(IRefCounted* self);

// ASCore.dll's export "InitASFramework": stores the framework's interface in *out.
using InitASFrameworkFn = std::int32_t(HALDEN_FRAMEWORK_CALL*)(void* reserved, IReportFramework** out);

// A table entry for an implementation of Fn. Name Fn explicitly: the compiler
// then checks the implementation's signature and calling convention against it.
template <class Fn>
void* TableEntry(Fn function) {
  return reinterpret_cast<void*>(function);
}

template <class Fn, class Object>
Fn Slot(const Object* object, int position) {
  return reinterpret_cast<Fn>(object->table[position]);
}

}  // namespace halden::framework
