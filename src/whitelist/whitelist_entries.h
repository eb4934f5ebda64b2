#pragma once
// The entry rules that turn the JSON of the whitelist file into one list.
#include <json/value.h>

#include <functional>
#include <string>
#include <string_view>

#include "whitelist/whitelist_types.h"

namespace halden {

// The port set of a "port" text: {"*"} when it holds "*" anywhere, otherwise
// its non-empty pieces between commas, exactly as written (no trimming).
PortSet PortsFromText(std::u16string_view text);

// Where the array of entries for a kind was looked for, and what was found.
enum class ListSource {
  kRootNotObject,
  kNoSection,          // no "internet_" + kind member
  kSectionNotObject,
  kNoWhiteList,        // the section has no "white_list" member
  kWhiteListNotArray,
  kArray,              // the elements were read
};

enum class ElementFate {
  kTaken,            // went into the list
  kNotAnObject,
  kTextMissing,      // no member named like the kind
  kTextNotString,
  kTextEmpty,
  kPortNotString,    // "port" present but not a string
  kNoPorts,          // "port" of "" or of commas only
  kDuplicate,        // an earlier element has the same text and wins
};

struct ElementReport {
  unsigned index = 0;
  ElementFate fate = ElementFate::kTaken;
  std::u16string text;        // the kind's text, when it is a string
  bool port_given = false;    // "port" is present
  std::u16string port_text;   // when "port" is a string
  PortSet ports;              // for kTaken and kDuplicate
};

using ElementObserver = std::function<void(const ElementReport&)>;

// Replaces out with the entries of the kind ("ip" or "domain") in root,
// applying the entry rules to the elements in array order: the first element
// with a text wins, port sets are never merged. The observer, when given,
// hears the fate of every element.
ListSource ExtractList(const Json::Value& root, const std::string& kind, WhitelistList& out);
ListSource ExtractList(const Json::Value& root, const std::string& kind, WhitelistList& out,
                       const ElementObserver& observer);

}  // namespace halden
