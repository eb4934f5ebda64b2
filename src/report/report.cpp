#include "report/report.h"

#include <json/writer.h>

#include <utility>

#include "env/action_statistics.h"
#include "env/diagnostic_log.h"
#include "report/envelope_writer.h"
#include "report/utf8_record_text.h"

namespace halden {

namespace {

constexpr char kModuleSocket[] = "network_socket";
constexpr char kModuleDns[] = "network_dns";
constexpr char kEnvelopeVersion[] = "2.0";

constexpr char kAttrType[] = "as.report.attr.type";
constexpr char kAttrUserAsynRealtime[] = "as.report.attr.user_asyn_realtime";
constexpr char kAttrMerge[] = "as.report.attr.merge";
constexpr char kAttrCritical[] = "as.report.attr.critical";
constexpr char kAttrApi[] = "as.report.attr.api";
constexpr char kAttrContent[] = "as.report.attr.content";
constexpr char kUploadApi[] = "/api/upload_client_log.json";
constexpr char16_t kSerialiseFailed[] = u"JSON序列化发生异常, 上报失败";

// The module text with its length known here: measuring it per report was a
// call of the C runtime's strlen.
std::string_view ModuleView(std::int32_t type) {
  return type == kReportTypeSocket ? std::string_view(kModuleSocket, sizeof kModuleSocket - 1)
                                   : std::string_view(kModuleDns, sizeof kModuleDns - 1);
}

}  // namespace

// One report item of the six attributes; `size` excludes the terminating zero.
void SubmitReportContent(framework::IReportFramework* framework, const char* content, std::size_t size,
                         std::int32_t type) {
  using namespace framework;
  {
    const Utf8LogText logged(std::string_view(content, size));
    Logger().Log(kLogDebug, u"report [%s]", logged);
  }

  IReportItem* item = Slot<CreateReportItemFn>(framework, kCreateReportItem)(framework);
  // The agent's framework always yields an item; should one ever not, the
  // record is lost like any other that cannot be handed over, without a line
  // per action in the log, and counted with the refused ones.
  if (!item) {
    CountAction(Counted::kFailedSubmission);
    return;
  }

  Slot<SetStringAttrFn>(item, kSetStringAttr)(item, kAttrType, ModuleText(type));
  Slot<SetIntAttrFn>(item, kSetIntAttr)(item, kAttrUserAsynRealtime, 1);
  Slot<SetIntAttrFn>(item, kSetIntAttr)(item, kAttrMerge, 1);
  Slot<SetIntAttrFn>(item, kSetIntAttr)(item, kAttrCritical, 1);
  Slot<SetStringAttrFn>(item, kSetStringAttr)(item, kAttrApi, kUploadApi);
  // The byte count includes the text's terminating zero.
  Slot<SetDataAttrFn>(item, kSetDataAttr)(item, kAttrContent, content,
                                          static_cast<std::uint32_t>(size + 1));
  // A COM-style result: negative when the framework refused the item.
  if (Slot<SubmitReportItemFn>(framework, kSubmitReportItem)(framework, item) < 0) {
    CountAction(Counted::kFailedSubmission);
  }
  Slot<ReleaseFn>(&item->refcounted, kRelease)(&item->refcounted);
}

const char* ModuleText(std::int32_t type) {
  return type == kReportTypeSocket ? kModuleSocket : kModuleDns;
}

std::string StyledEnvelopeText(const Json::Value& envelope) {
  Json::StyledWriter writer;
  return writer.write(envelope);
}

bool BuildReportContent(Json::Value record, std::int32_t type, std::string* content,
                        EnvelopeWriter writer) {
  content->clear();
  try {
    Json::Value envelope(Json::objectValue);
    envelope["module"] = ModuleText(type);
    envelope["logdata"].append(std::move(record));
    envelope["version"] = kEnvelopeVersion;
    *content = writer(envelope);
  } catch (...) {
    content->clear();
  }
  if (content->empty()) {
    Logger().Log(kLogError, kSerialiseFailed);
    return false;
  }
  return true;
}

void Report(framework::IReportFramework* framework, Json::Value record, std::int32_t type,
            EnvelopeWriter writer) {
  if (!framework) return;
  std::string content;
  if (!BuildReportContent(std::move(record), type, &content, writer)) return;
  SubmitReportContent(framework, content.c_str(), content.size(), type);
}

void Report(framework::IReportFramework* framework, const LogRecord& record, std::int32_t type) {
  if (!framework) return;
  EnvelopeText content;
  // Both module names are literals that need no escaping.
  if (!WriteEnvelope(record, ModuleView(type), content, /*module_verbatim=*/true)) {
    Logger().Log(kLogError, kSerialiseFailed);
    return;
  }
  SubmitReportContent(framework, content.data(), content.size(), type);
}

bool ReportContentText(const LogRecord& record, std::int32_t type, std::string* text) {
  text->clear();
  EnvelopeText content;
  if (!WriteEnvelope(record, ModuleView(type), content, /*module_verbatim=*/true)) {
    Logger().Log(kLogError, kSerialiseFailed);
    return false;
  }
  text->assign(content.data(), content.size());
  return true;
}

}  // namespace halden
