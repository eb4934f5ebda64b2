#pragma once
// Texts that the agent hands over in the thread's ANSI code page. Windows
// converts with CP_THREAD_ACP; the native build takes the bytes as Latin-1.
// Characters the code page lacks become its default character.
#include <string>
#include <string_view>

namespace halden {

std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

}  // namespace halden
