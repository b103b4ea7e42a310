// The terminal view of a headless run: it keeps no screen. What the unit
// sends is dropped, or written to `out` as it comes (--verbose).
#pragma once

#include "platform/TerminalView.h"

#include <cstdio>

namespace pellomar::cli {

class ConsoleTerminal : public TerminalView {
public:
    explicit ConsoleTerminal(std::FILE* out = nullptr)
        : out_(out)
    {
    }

    void WriteString(std::string_view text) override
    {
        if (out_) {
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fflush(out_);
        }
    }
    void WriteChar(char c) override { WriteString(std::string_view(&c, 1)); }
    void ClearAll() override { }
    void setBackColor(Rgb c) override { back_ = c; }
    Rgb backColor() const override { return back_; }
    void setFont(const Font& f) override { font_ = f; }
    Font font() const override { return font_; }
    void setEnabled(bool on) override { enabled_ = on; }
    bool enabled() const override { return enabled_; }
    bool setFocus() override { return true; }

private:
    std::FILE* out_;
    Rgb back_ {};
    Font font_ {};
    bool enabled_ = true;
};

} // namespace pellomar::cli
