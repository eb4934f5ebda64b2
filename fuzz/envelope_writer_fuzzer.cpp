// Random flat records -> the direct envelope writer, against jsoncpp's
// StyledWriter on the same record as a Json::Value: the bytes must be equal.
// Input: byte 0 bit 0 makes the record null; then fields, each a kind byte
// (low two bits: null, UTF-8, UTF-16, array), a name length byte (mod 8) and
// the name, then the value: a length byte (times 1 or, with kind bit 2, 64)
// and that many bytes (UTF-8) or byte pairs (UTF-16LE units); an array has a
// count byte (mod 32) and items of a length byte (mod 48) and bytes each.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/envelope_writer.h"
#include "report/network_record.h"

using namespace halden;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  std::string Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return out;
  }
  std::u16string Units(std::size_t n) {
    std::u16string out;
    for (std::size_t i = 0; i < n && end_ - p_ >= 2; ++i, p_ += 2) {
      out.push_back(static_cast<char16_t>(p_[0] | (p_[1] << 8)));
    }
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

[[noreturn]] void Fail(const std::string& direct, const std::string& styled) {
  std::fprintf(stderr, "invariant broken: direct text differs from StyledWriter's\n--- direct\n%s\n--- styled\n%s\n",
               direct.c_str(), styled.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  LogRecord record;
  record.is_null = (in.Byte() & 1) != 0;
  // Owners of every text the record points at.
  std::deque<std::string> names, texts;
  std::deque<std::u16string> units;
  std::deque<std::vector<std::string_view>> arrays;
  std::set<std::string> seen;
  while (!in.empty() && record.count < LogRecord::kMaxFields) {
    const std::uint8_t kind = in.Byte();
    std::string name = in.Bytes(in.Byte() % 8);
    const std::size_t scale = (kind & 4) ? 64 : 1;
    if (!seen.insert(name).second) name += std::to_string(record.count) + "#dup";
    if (!seen.insert(name).second) continue;
    names.push_back(name);
    const std::string_view n = names.back();
    switch (kind & 3) {
      case 0:
        record.AddNull(n);
        break;
      case 1:
        texts.push_back(in.Bytes(in.Byte() * scale));
        record.AddUtf8(n, texts.back());
        break;
      case 2:
        units.push_back(in.Units(in.Byte() * scale));
        record.AddUtf16(n, units.back());
        break;
      default: {
        arrays.emplace_back();
        const std::size_t count = in.Byte() % 32;
        for (std::size_t i = 0; i < count; ++i) {
          texts.push_back(in.Bytes(in.Byte() % 48));
          arrays.back().push_back(texts.back());
        }
        record.AddStringArray(n, arrays.back().data(), arrays.back().size());
      }
    }
  }

  // The same members laid out, when their names allow it: sorted, and none
  // in need of escaping. The laid-out writer must give the same bytes.
  LogRecord laid_out;
  LogLayout layout;
  bool has_layout = false;
  if (!record.is_null && record.count > 0) {
    std::vector<const LogField*> sorted;
    for (std::size_t i = 0; i < record.count; ++i) sorted.push_back(&record.fields[i]);
    std::sort(sorted.begin(), sorted.end(), [](const LogField* a, const LogField* b) { return a->name < b->name; });
    std::vector<std::string_view> sorted_names;
    for (const LogField* f : sorted) sorted_names.push_back(f->name);
    try {
      layout = MakeLogLayout(sorted_names.data(), sorted_names.size());
      has_layout = true;
    } catch (const char*) {
    }
    if (has_layout) {
      laid_out.Begin(layout);
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        const LogField& f = *sorted[i];
        switch (f.kind) {
          case LogFieldKind::kNull:
            laid_out.SetNull(i);
            break;
          case LogFieldKind::kUtf8:
            laid_out.SetUtf8(i, f.utf8);
            break;
          case LogFieldKind::kVerbatim:
            laid_out.SetVerbatim(i, f.utf8);
            break;
          case LogFieldKind::kUtf16:
            laid_out.SetUtf16(i, f.utf16);
            break;
          case LogFieldKind::kStringArray:
            laid_out.SetStringArray(i, f.items, f.item_count);
            break;
        }
      }
    }
  }

  for (const char* module : {"network_socket", "network_dns"}) {
    if (has_layout) {
      EnvelopeText laid_out_text;
      EnvelopeText plain_text;
      if (!WriteEnvelope(laid_out, module, laid_out_text) || !WriteEnvelope(record, module, plain_text)) {
        std::fprintf(stderr, "invariant broken: the writer failed without a memory shortage\n");
        std::abort();
      }
      const std::string a(laid_out_text.data(), laid_out_text.size());
      const std::string b(plain_text.data(), plain_text.size());
      if (a != b) Fail(a, b);
    }
    EnvelopeText direct;
    if (!WriteEnvelope(record, module, direct)) {
      std::fprintf(stderr, "invariant broken: the writer failed without a memory shortage\n");
      std::abort();
    }
    Json::Value envelope(Json::objectValue);
    envelope["module"] = module;
    envelope["logdata"].append(LogRecordToJson(record));
    envelope["version"] = "2.0";
    Json::StyledWriter writer;
    const std::string styled = writer.write(envelope);
    const std::string text(direct.data(), direct.size());
    if (text != styled) Fail(text, styled);
  }
  return 0;
}
