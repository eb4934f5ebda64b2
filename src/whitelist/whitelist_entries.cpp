#include "whitelist/whitelist_entries.h"

#include "common/ansi_codepage.h"

namespace halden {

PortSet PortsFromText(std::u16string_view text) {
  PortSet ports;
  if (text.find(u'*') != std::u16string_view::npos) {
    ports.insert(u"*");
    return ports;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(u',', start);
    const std::u16string_view piece =
        text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
    if (!piece.empty()) ports.emplace(piece);
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  return ports;
}

namespace {

// A member of an object value, or null when absent.
const Json::Value* Member(const Json::Value& object, const std::string& name) {
  return object.find(name.data(), name.data() + name.size());
}

std::u16string StringText(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  value.getString(&begin, &end);
  return AnsiToUtf16(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

}  // namespace

ListSource ExtractList(const Json::Value& root, const std::string& kind, WhitelistList& out) {
  return ExtractList(root, kind, out, ElementObserver());
}

ListSource ExtractList(const Json::Value& root, const std::string& kind, WhitelistList& out,
                       const ElementObserver& observer) {
  out.clear();
  if (!root.isObject()) return ListSource::kRootNotObject;
  const Json::Value* section = Member(root, "internet_" + kind);
  if (!section) return ListSource::kNoSection;
  if (!section->isObject()) return ListSource::kSectionNotObject;
  const Json::Value* list = Member(*section, "white_list");
  if (!list) return ListSource::kNoWhiteList;
  if (!list->isArray()) return ListSource::kWhiteListNotArray;

  const auto report = [&observer](ElementReport& r, ElementFate fate) {
    r.fate = fate;
    if (observer) observer(r);
  };
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    const Json::Value& element = (*list)[i];
    ElementReport r;
    r.index = i;
    if (!element.isObject()) {
      report(r, ElementFate::kNotAnObject);
      continue;
    }
    const Json::Value* text = Member(element, kind);
    if (!text) {
      report(r, ElementFate::kTextMissing);
      continue;
    }
    if (!text->isString()) {
      report(r, ElementFate::kTextNotString);
      continue;
    }
    // Converted before the checks, so that they see what the maps would hold.
    r.text = StringText(*text);
    const Json::Value* port = Member(element, "port");
    r.port_given = port != nullptr;
    if (r.text.empty()) {
      report(r, ElementFate::kTextEmpty);
      continue;
    }
    if (port && !port->isString()) {
      report(r, ElementFate::kPortNotString);
      continue;
    }
    r.port_text = port ? StringText(*port) : std::u16string(u"*");
    r.ports = PortsFromText(r.port_text);
    if (r.ports.empty()) {
      report(r, ElementFate::kNoPorts);
      continue;
    }
    const auto inserted = out.emplace(r.text, r.ports);
    report(r, inserted.second ? ElementFate::kTaken : ElementFate::kDuplicate);
  }
  return ListSource::kArray;
}

}  // namespace halden
