#pragma once
// Readers of what the doubles of the agent's modules record, over the
// doubles' own readers (testing/doubles).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/ascore/ascore_record.h"
#include "doubles/proguidmgr/guid_record.h"

namespace halden::testing {

// What the ASCore.dll double recorded in the file; a missing file gives ok == false.
doubles::AscoreRecording ReadFrameworkRecording(const std::u16string& path);
// The request blocks the ProGuidMgr.dll double recorded in the file.
doubles::GuidRecord ReadGuidRecording(const std::u16string& path);

// How often the text occurs in the file (an address or a host once per item).
std::size_t CountInFile(const std::u16string& path, std::string_view text);

// Counts texts in what the framework double appended to its recording, whole
// lines only, each call reading on from where the last one stopped.
class RecordingTail {
 public:
  RecordingTail(std::u16string path, std::vector<std::string> texts);
  // The occurrences of texts[index] so far.
  std::uint64_t Count(std::size_t index);

 private:
  void Advance();

  std::u16string path_;
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t offset_ = 0;
};

}  // namespace halden::testing
