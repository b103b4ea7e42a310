// The character-cell terminal view as the engine drives it. Received serial
// bytes reach it through the port's tap; the engine writes Ethernet text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellomar {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Font {
    std::string name = "Courier New";
    int pixelHeight = 12;
    bool bold = false, italic = false, underline = false, strikeOut = false;
    Rgb color{192, 192, 192};
    bool operator==(const Font&) const = default;
};

class TerminalView {
public:
    virtual ~TerminalView() = default;

    // Write at the cursor through the teletype emulation.
    virtual void WriteString(std::string_view text) = 0;
    virtual void WriteChar(char c) = 0;
    // Erase screen and history; cursor to row 1, column 1.
    virtual void ClearAll() = 0;

    virtual void setBackColor(Rgb c) = 0;
    virtual Rgb backColor() const = 0;
    virtual void setFont(const Font& f) = 0;
    virtual Font font() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;
    // May fail (the window cannot take the focus); false then.
    virtual bool setFocus() = 0;

    // A character key; set consumed to keep the view's own serial binding
    // from sending it.
    std::function<void(char& key, bool& consumed)> OnKeyPress;
    std::function<void()> OnDblClick;
};

} // namespace pellomar
