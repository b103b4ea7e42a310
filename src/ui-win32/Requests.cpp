#include "ui-win32/Requests.h"

#include "app/Application.h"
#include "platform/win32/Win32EventLoop.h"
#include "ui-win32/Ids.h"
#include "ui-win32/Text.h"
#include "ui-win32/Views.h"
#include "ui-win32/Win32Operator.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace pellomar::win32ui {

namespace {

std::wstring env(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    return n > 0 && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

int delayMs()
{
    const std::wstring d = env(L"PELLOMAR_SCREENSHOT_DELAY");
    return d.empty() ? 1500 : _wtoi(d.c_str());
}

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

RECT frameOf(HWND w)
{
    RECT r {};
    GetWindowRect(w, &r);
    return r;
}

// Thread timers carry no pointer of ours: what they act on is kept here.
struct Pending {
    Views* views = nullptr;
    Application* app = nullptr;
    std::wstring path;
};
Pending g_pending;

void CALLBACK takeMainWindow(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    const bool saved = saveWindows(g_pending.path.c_str(), { g_pending.views->main.hwnd() });
    say(std::string(saved ? "saved " : "could not save ") + narrow(g_pending.path));
    std::_Exit(saved ? 0 : 1);
}

void CALLBACK pressScriptButton(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    const HWND pick = g_pending.views->main.item(ids::kPick);
    PostMessageW(g_pending.views->main.hwnd(), WM_COMMAND, MAKEWPARAM(ids::kPick, BN_CLICKED),
        reinterpret_cast<LPARAM>(pick));
}

void CALLBACK noUpload(HWND, UINT, UINT_PTR, DWORD)
{
    say("no upload was seen: " + narrow(g_pending.path) + " not written");
    std::_Exit(1);
}

} // namespace

long long peakWorkingSetKiB()
{
    PROCESS_MEMORY_COUNTERS pmc {};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        return -1;
    return static_cast<long long>(pmc.PeakWorkingSetSize / 1024);
}

bool saveWindows(const wchar_t* path, std::initializer_list<HWND> windows)
{
    RECT all {};
    for (HWND w : windows) {
        const RECT r = frameOf(w);
        UnionRect(&all, &all, &r);
    }
    const int width = all.right - all.left;
    const int height = all.bottom - all.top;
    if (width <= 0 || height <= 0)
        return false;
    const HDC screen = GetDC(nullptr);
    const HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height; // bottom-up, as BMP files are
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(mem, bitmap);
    const RECT canvas { 0, 0, width, height };
    const HBRUSH desktop = CreateSolidBrush(RGB(58, 110, 165));
    FillRect(mem, &canvas, desktop);
    DeleteObject(desktop);
    // Each window where it stands; the screen shows the upper one where
    // they overlap.
    for (HWND w : windows) {
        const RECT r = frameOf(w);
        BitBlt(mem, r.left - all.left, r.top - all.top, r.right - r.left, r.bottom - r.top, screen, r.left, r.top,
            SRCCOPY);
    }
    GdiFlush();
    const int stride = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER fh {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + DWORD(stride * height);
    bool ok = false;
    if (std::FILE* f = _wfopen(path, L"wb")) {
        ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1
            && std::fwrite(bits, std::size_t(stride), std::size_t(height), f) == std::size_t(height);
        ok = std::fclose(f) == 0 && ok;
    }
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

void honourRequests(Application& app, Views& views, Win32Operator& op, Win32EventLoop& loop,
    std::chrono::steady_clock::time_point started)
{
    g_pending.views = &views;
    g_pending.app = &app;

    if (const std::wstring path = env(L"PELLOMAR_SCREENSHOT"); !path.empty()) {
        g_pending.path = path;
        SetTimer(nullptr, 0, UINT(delayMs()), takeMainWindow);
    }

    const std::wstring upload = env(L"PELLOMAR_SCREENSHOT_UPLOAD");
    const std::wstring script = env(L"PELLOMAR_SCREENSHOT_SCRIPT");
    if (!upload.empty() && !script.empty()) {
        g_pending.path = upload;
        op.answerNextOpenFile(narrow(script));
        SetTimer(nullptr, 0, UINT(delayMs()), pressScriptButton);
        SetTimer(nullptr, 0, UINT(delayMs() + 120000), noUpload);
        // Taken from inside the upload, as the bar passes half-way.
        auto& progress = app.ProgressForm;
        progress.OnChanged = [&progress, &views] {
            views.progress.render();
            if (!progress.Visible || progress.BarPosition * 2 < progress.BarMax)
                return;
            UpdateWindow(views.main.hwnd());
            const bool saved = saveWindows(g_pending.path.c_str(), { views.main.hwnd(), views.progress.hwnd() });
            say(std::string(saved ? "saved " : "could not save ") + narrow(g_pending.path) + ", peak working set "
                + std::to_string(peakWorkingSetKiB()) + " KiB");
            std::_Exit(saved ? 0 : 1);
        };
    }

    if (!env(L"PELLOMAR_EXIT_WHEN_SHOWN").empty()) {
        auto& form = app.FlashFileLoaderForm;
        form.OnViewChanged = [&form, &views, started] {
            views.main.render();
            if (!form.Visible || !IsWindowVisible(views.main.hwnd()))
                return;
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            char line[160];
            std::snprintf(line, sizeof line, "main window shown after %.1f ms, peak working set %lld KiB",
                took.count(), peakWorkingSetKiB());
            say(line);
            std::_Exit(0);
        };
    }

    if (!env(L"PELLOMAR_REPORT_MEMORY").empty()) {
        loop.exitHook = [](int status) {
            say("exit status " + std::to_string(status) + ", peak working set " + std::to_string(peakWorkingSetKiB())
                + " KiB");
        };
    }
}

} // namespace pellomar::win32ui
