/*
 * Asks Windows for the message of an error code, trims trailing line breaks, spaces and full
 * stops, and falls back to the number when nothing remains.
 */
#include "platform/win32/ErrorText.h"

#include "platform/win32/WinHeaders.h"

namespace pellomar {

std::string windowsErrorText(unsigned long code)
{
    char* text = nullptr;
    // ALLOCATE_BUFFER makes the system store a pointer in text, hence the cast; that memory is
    // released with LocalFree().
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n > 0 && text ? std::string(text, n) : std::string();
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '
               || result.back() == '.'))
        result.pop_back();
    if (result.empty())
        result = "error " + std::to_string(code);
    return result;
}

} // namespace pellomar
