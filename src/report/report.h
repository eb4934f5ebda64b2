#pragma once
// The report step: wraps a log record in the management server's envelope and
// hands it to the agent's reporting framework as one item of six attributes.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "report/framework_abi.h"
#include "report/network_record.h"

namespace halden {

// Report types the dispatcher passes.
constexpr std::int32_t kReportTypeSocket = 13;
constexpr std::int32_t kReportTypeDns = 14;

// "network_socket" for type 13, "network_dns" for every other type.
const char* ModuleText(std::int32_t type);

// Turns a finished envelope into its text; may throw.
using EnvelopeWriter = std::string (*)(const Json::Value& envelope);

// Json::StyledWriter's text of the envelope.
std::string StyledEnvelopeText(const Json::Value& envelope);

// The envelope {"logdata": [record], "module": ModuleText(type), "version": "2.0"}
// serialised by the writer into *content. Every exception is caught: it, and an
// empty text, log ERROR and return false with *content empty. The record is
// taken by value so that a caller done with it can move it into the envelope.
bool BuildReportContent(Json::Value record, std::int32_t type, std::string* content,
                        EnvelopeWriter writer = &StyledEnvelopeText);

// Submits the record as one report item. A null framework (not bound) drops
// it silently; binding is the caller's step. A refused submission, or an item
// the framework does not create, drops the record and is counted as a failed
// submission; the other results of the framework are not inspected.
void Report(framework::IReportFramework* framework, Json::Value record, std::int32_t type,
            EnvelopeWriter writer = &StyledEnvelopeText);

// The same report of a record in its flat form, the envelope written straight
// into a buffer (the same bytes as the styled writer's). Never throws; a
// buffer that cannot grow logs the same ERROR line and drops the record.
void Report(framework::IReportFramework* framework, const LogRecord& record, std::int32_t type);

// The content that Report(framework, record, type) submits, for a report to be
// submitted later; false (with the same ERROR line) when it cannot be written.
bool ReportContentText(const LogRecord& record, std::int32_t type, std::string* content);

// Submits finished content (size without its terminating zero) as one report
// item of the six attributes; the framework must not be null.
void SubmitReportContent(framework::IReportFramework* framework, const char* content, std::size_t size,
                         std::int32_t type);

}  // namespace halden
