// Texts cut to a width with an ellipsis: at the end, or in the middle for a
// path, which then keeps its file name (or as much of its end as fits).
#pragma once

#include "platform/win32/WinHeaders.h"

#include <string>

namespace pellomar::win32ui {

enum class ElideMode { Right, Middle };

std::wstring elide(HDC dc, HFONT font, const std::wstring& text, int width, ElideMode mode);

} // namespace pellomar::win32ui
