// Texts between the engine and the Win32 API. The windows speak UTF-16; the
// engine's texts are bytes: what the system hands over (the dialogs, the
// window texts) becomes UTF-8, and what the engine shows is read as
// UTF-8 where it is valid UTF-8 and in the ANSI code page elsewhere (a
// settings file or script saved by an older editor), as file names are
// (platform/FileNames.h).
#pragma once

#include <string>
#include <string_view>

namespace pellomar::win32ui {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);
// Message texts break lines with a lone CR; a box wants CR LF.
std::wstring boxText(std::string_view text);

} // namespace pellomar::win32ui
