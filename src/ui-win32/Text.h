// Texts between the engine and the Win32 API. The engine's texts are bytes
// in the system's ANSI code page, as the narrow file functions it opens
// files with take them; the windows speak UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace pellomar::win32ui {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);
// A path the engine can open with the narrow file functions: the code
// page's spelling, or the short (8.3) name where the code page lacks a
// character of it.
std::string narrowPath(const std::wstring& path);
// Message texts break lines with a lone CR; a box wants CR LF.
std::wstring boxText(std::string_view text);

} // namespace pellomar::win32ui
