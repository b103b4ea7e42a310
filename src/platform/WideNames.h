// Windows only: the engine's texts and the system's UTF-16, both ways
// (FileNames.h says the rule for names).
#pragma once

#include <string>
#include <string_view>

namespace pellomar {

// A name as the W functions take it: valid UTF-8 as UTF-8, anything else in
// the ANSI code page.
std::wstring WideName(std::string_view name);
// A text to show: every stretch that is valid UTF-8 as UTF-8, every other
// stretch in the ANSI code page, so that a message with a script's ANSI
// name in it reads right too.
std::wstring WideText(std::string_view text);
// UTF-16 from the system as the engine's text.
std::string Utf8(std::wstring_view text);
// Whether text is UTF-8 throughout (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

} // namespace pellomar
