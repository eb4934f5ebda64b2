#pragma once
// The smallest record the report step takes, and the envelope it becomes:
// what a test compares with the content that reached the framework.
#include <json/value.h>

namespace halden::testing {

inline Json::Value SingleMemberRecord() {
  Json::Value record(Json::objectValue);
  record["a"] = "b";
  return record;
}

// SingleMemberRecord as a socket envelope, in nine lines.
inline constexpr char kNineLines[] =
    "{\n"
    "   \"logdata\" : [\n"
    "      {\n"
    "         \"a\" : \"b\"\n"
    "      }\n"
    "   ],\n"
    "   \"module\" : \"network_socket\",\n"
    "   \"version\" : \"2.0\"\n"
    "}\n";

}  // namespace halden::testing
