// Plain state of a control, written by the engine and rendered by the views.
#pragma once

#include <string>

namespace pellomar {

struct Control {
    std::string text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
};

inline Control hiddenControl(std::string text)
{
    Control c{std::move(text)};
    c.visible = false;
    return c;
}

} // namespace pellomar
