#include "report/network_record.h"

#include <new>
#include <string>

#include "common/text.h"

namespace halden {

namespace {

LogField* NewField(LogRecord& record, std::string_view name, LogFieldKind kind) {
  if (record.count >= LogRecord::kMaxFields || record.layout) return nullptr;
  return new (&record.fields[record.count++]) LogField{name, kind, {}, {}, nullptr, 0};
}

Json::Value Utf8Value(std::string_view text) {
  return Json::Value(text.data(), text.data() + text.size());
}

}  // namespace

bool LogRecord::AddUtf8(std::string_view name, std::string_view value) {
  LogField* field = NewField(*this, name, LogFieldKind::kUtf8);
  if (field) field->utf8 = value;
  return field != nullptr;
}

bool LogRecord::AddUtf16(std::string_view name, std::u16string_view value) {
  LogField* field = NewField(*this, name, LogFieldKind::kUtf16);
  if (field) field->utf16 = value;
  return field != nullptr;
}

bool LogRecord::AddNull(std::string_view name) {
  return NewField(*this, name, LogFieldKind::kNull) != nullptr;
}

bool LogRecord::AddStringArray(std::string_view name, const std::string_view* items,
                               std::size_t item_count) {
  LogField* field = NewField(*this, name, LogFieldKind::kStringArray);
  if (field) {
    field->items = items;
    field->item_count = item_count;
  }
  return field != nullptr;
}

LogField LogRecord::Field(std::size_t i) const {
  if (!layout) return fields[i];
  LogField field{layout->names[i], LogFieldKind::kUtf8, {}, {}, nullptr, 0};
  if (!Given(i)) return field;
  const LaidOutMember& m = members[i];
  field.kind = m.kind;
  switch (m.kind) {
    case LogFieldKind::kNull:
      break;
    case LogFieldKind::kUtf16:
      field.utf16 = std::u16string_view(static_cast<const char16_t*>(m.data), m.size);
      break;
    case LogFieldKind::kStringArray:
      field.items = m.items;
      field.item_count = m.item_count;
      [[fallthrough]];
    case LogFieldKind::kUtf8:
    case LogFieldKind::kVerbatim:
      if (m.size) field.utf8 = std::string_view(static_cast<const char*>(m.data), m.size);
      break;
  }
  return field;
}

Json::Value LogRecordToJson(const LogRecord& record) {
  if (record.is_null) return Json::Value();
  Json::Value json(Json::objectValue);
  for (std::size_t i = 0; i < record.count && i < LogRecord::kMaxFields; ++i) {
    Json::Value& member = json[std::string(record.Name(i))];
    const LogField field = record.Field(i);
    switch (field.kind) {
      case LogFieldKind::kNull:
        member = Json::Value();
        break;
      case LogFieldKind::kUtf8:
      case LogFieldKind::kVerbatim:
        member = Utf8Value(field.utf8);
        break;
      case LogFieldKind::kUtf16:
        member = Json::Value(Utf16ToUtf8(field.utf16));
        break;
      case LogFieldKind::kStringArray:
        member = Json::Value(Json::arrayValue);
        for (std::size_t k = 0; k < field.item_count; ++k) member.append(Utf8Value(field.items[k]));
        break;
    }
  }
  return json;
}

}  // namespace halden
