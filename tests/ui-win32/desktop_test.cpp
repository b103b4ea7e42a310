// pellomar.exe itself, driven from another process by its windows'
// messages as an operator's clicks would send them, against pellomar-unit
// (a Linux program that unit_host.py starts): on a pseudo-terminal that the
// wine prefix maps as COM8, and on loopback TCP. Each flash is verified byte
// for byte. Real time: the upload's prescribed pauses make a run about ten
// seconds.
#include "platform/win32/WinHeaders.h"

#include "support/ControlLine_win.h"
#include "support/TempDir.h"
#include "ui-win32/Ids.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pellomar::test {
namespace {

namespace ids = win32ui::ids;
using namespace std::chrono_literals;

constexpr const char* kSuccess = "SUCCESS. Reading script file complete";
// The COM number the build's wine prefix maps to unit_host.py's link.
constexpr int kCom = 8;
// A message to a busy tool waits at most this long (its pauses hold its
// thread for seconds).
constexpr UINT kMessageWaitMs = 15000;

std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 128 ? char(c) : '?';
    return out;
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex.empty() ? "-" : hex;
}

// Sends to a window of the tool; its answer, or 0 when it never came.
LRESULT ask(HWND w, UINT msg, WPARAM wp = 0, LPARAM lp = 0)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, msg, wp, lp, SMTO_NORMAL, kMessageWaitMs, &result))
        return 0;
    return LRESULT(result);
}

std::string textOf(HWND w)
{
    wchar_t text[1024] {};
    ask(w, WM_GETTEXT, WPARAM(std::size(text)), reinterpret_cast<LPARAM>(text));
    return narrow(text);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The control connection to unit_host.py.
class UnitHost {
public:
    bool ready() const { return line_.ready(); }
    // The answer's text after "OK ", or "ERR ..." as it came.
    std::string request(const std::string& request)
    {
        const std::string answer = line_.exchange(request);
        return answer.rfind("OK", 0) == 0 ? answer.substr(std::min<std::size_t>(3, answer.size())) : answer;
    }

private:
    ControlLine line_ { "PELLOMAR_UNIT_CONTROL" };
};

// pellomar.exe, started in a working folder of its own.
class Tool {
public:
    explicit Tool(const std::filesystem::path& folder, const std::wstring& arguments = L"")
    {
        wchar_t self[MAX_PATH] {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const auto exe = std::filesystem::path(self).parent_path() / ".." / ".." / "src" / "ui-win32" / "pellomar.exe";
        std::wstring line = L"\"" + std::filesystem::weakly_canonical(exe).wstring() + L"\" " + arguments;
        STARTUPINFOW si {};
        si.cb = sizeof si;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            folder.wstring().c_str(), &si, &pi_);
    }
    ~Tool()
    {
        if (!started_)
            return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    bool started() const { return started_; }

    // A visible top-level window of the tool's, by class and (if given) caption.
    HWND window(const wchar_t* cls, const wchar_t* caption = nullptr) const
    {
        struct Search {
            DWORD pid;
            const wchar_t* cls;
            const wchar_t* caption;
            HWND found;
        } s { pi_.dwProcessId, cls, caption, nullptr };
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                wchar_t cls[64] {}, caption[256] {};
                GetClassNameW(w, cls, 64);
                GetWindowTextW(w, caption, 256);
                if (pid == s->pid && IsWindowVisible(w) && wcscmp(cls, s->cls) == 0
                    && (!s->caption || wcscmp(caption, s->caption) == 0)) {
                    s->found = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.found;
    }
    // The boxes of the tool's on the screen, as "caption: text" lines: what
    // a failing wait reports.
    std::string boxes() const
    {
        struct Search {
            DWORD pid;
            std::string found;
        } s { pi_.dwProcessId, {} };
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                wchar_t cls[64] {};
                GetClassNameW(w, cls, 64);
                if (pid == s->pid && IsWindowVisible(w) && wcscmp(cls, L"#32770") == 0)
                    s->found += textOf(w) + ": " + textOf(GetDlgItem(w, 0xFFFF)) + "\n";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.found.empty() ? "no box" : s.found;
    }
    HWND waitForWindow(const wchar_t* cls, const wchar_t* caption = nullptr,
        std::chrono::milliseconds limit = 30s) const
    {
        HWND w = nullptr;
        waitFor([&] { return (w = window(cls, caption)) != nullptr; }, limit);
        return w;
    }
    // The exit status, once the process has ended within the limit.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds limit) const
    {
        if (WaitForSingleObject(pi_.hProcess, DWORD(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_ {};
    bool started_ = false;
};

std::string image(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 3) % 251);
    return bytes;
}

class Desktop : public testing::Test {
protected:
    TempDir dir;
    UnitHost unit;

    void SetUp() override { ASSERT_TRUE(unit.ready()) << "no unit_host.py (PELLOMAR_UNIT_CONTROL)"; }

    // Presses the script button and chooses `script` in the open dialog as
    // the operator does; returns the dialog's filters.
    std::vector<std::string> runScript(Tool& tool, HWND main, const char* script)
    {
        PostMessageW(GetDlgItem(main, ids::kPick), BM_CLICK, 0, 0);
        const HWND dialog = tool.waitForWindow(L"#32770", L"Open");
        EXPECT_NE(dialog, nullptr) << "no open dialog";
        if (!dialog)
            return {};
        std::vector<std::string> filters;
        const HWND combo = GetDlgItem(dialog, 0x470);
        const int n = int(ask(combo, CB_GETCOUNT));
        for (int i = 0; i < n; ++i) {
            wchar_t text[128] {};
            ask(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            filters.push_back(narrow(text));
        }
        HWND name = GetDlgItem(dialog, 0x47C);
        if (!name)
            name = GetDlgItem(dialog, 0x480);
        const std::wstring file = wide(script);
        ask(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        return filters;
    }
    std::string status(HWND main) { return textOf(GetDlgItem(main, ids::kStatus)); }
    bool waitForStatus(HWND main, const std::string& text, std::chrono::milliseconds limit = 60s)
    {
        return waitFor([&] { return status(main) == text; }, limit);
    }
};

TEST_F(Desktop, InteractiveStartFindsTheUnitOnItsComPortAndTheScriptButtonFlashesIt)
{
    // The unit reads at the pace of a 115200 baud line. Its pseudo-terminal
    // takes in some kilobytes at once, and the tool's blocks go out as fast as
    // they are taken: the image is that much larger than three seconds of
    // the line, so that the upload lasts that long whatever the kernel holds.
    constexpr std::size_t kLineBytesPerSecond = 115200 / 10;
    const std::string endpoint
        = unit.request("START --no-tcp --pty --link LINK --start-in-loader --baud 115200");
    ASSERT_EQ(endpoint.rfind("pty ", 0), 0u) << endpoint;
    const std::string room = unit.request("PTYROOM");
    const std::size_t held = std::strtoul(room.c_str(), nullptr, 10);
    ASSERT_GT(held, 0u) << room;
    const std::string bytes = image(held + 3 * kLineBytesPerSecond);
    dir.write("img.bin", bytes);
    dir.write("run.sld", "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n_WP\n");
    dir.write("LoaderDefault.ini", "ComPort = COM" + std::to_string(kCom) + "\n");

    Tool tool(dir.path());
    ASSERT_TRUE(tool.started());
    const HWND main = tool.waitForWindow(L"PellomarMain");
    ASSERT_NE(main, nullptr) << "the main window never appeared";
    ASSERT_TRUE(waitForStatus(main, "Established communication on COM " + std::to_string(kCom), 30s))
        << status(main);
    EXPECT_EQ(textOf(GetDlgItem(main, ids::kComNumber)), std::to_string(kCom));
    EXPECT_EQ(textOf(main), "Vardeen Research Inc. :- Pellomar");

    const auto filters = runScript(tool, main, "run.sld");
    EXPECT_EQ(filters, (std::vector<std::string> { "Script files (*.sld)", "All files (*.*)" }));
    // The close box as the blocks go out: the question, with No as its
    // default, and the transfer goes on under it.
    const HWND progress = tool.waitForWindow(L"PellomarProgress");
    ASSERT_NE(progress, nullptr) << "no upload began";
    const HWND bar = GetDlgItem(progress, ids::kProgressBar);
    ASSERT_TRUE(waitFor([&] { return ask(bar, PBM_GETPOS) >= 1; }, 30s))
        << status(main) << "\n" << tool.boxes();
    PostMessageW(main, WM_CLOSE, 0, 0);
    const HWND question = tool.waitForWindow(L"PellomarQuestion");
    ASSERT_NE(question, nullptr) << "no closing question";
    EXPECT_EQ(textOf(question), "Loader GUI : Confirm Exit");
    EXPECT_EQ(LOWORD(ask(question, DM_GETDEFID)), IDNO);
    ASSERT_TRUE(waitForStatus(main, kSuccess)) << status(main) << "\n" << tool.boxes();
    EXPECT_TRUE(IsWindowVisible(question));
    EXPECT_FALSE(IsWindowVisible(progress));
    EXPECT_EQ(unit.request("IMAGE 4000"), toHex(bytes));

    PostMessageW(GetDlgItem(question, IDNO), BM_CLICK, 0, 0);
    EXPECT_TRUE(waitFor([&] { return !IsWindowVisible(question); }, 10s));
    EXPECT_FALSE(tool.waitForExit(500ms).has_value()) << "No ended the program";
    // Without an upload the close box ends the program at once.
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(tool.waitForExit(10s), std::optional<DWORD>(0));
}

TEST_F(Desktop, AutomaticModeFlashesOverTheComPortBeforeTheWindowAppearsAndEnds)
{
    const std::string endpoint = unit.request("START --no-tcp --pty --link LINK --start-in-loader");
    ASSERT_EQ(endpoint.rfind("pty ", 0), 0u) << endpoint;
    const std::string bytes = image(9000);
    dir.write("img.bin", bytes);
    dir.write("auto.sld", "_LF img.bin\n_LA 4000\n_LV 1.00\n_LP 1\n_LD\n_FI\n");
    std::string settings = "ComPort = COM" + std::to_string(kCom) + "\n";
    for (int n = 2; n <= 5; ++n)
        settings += "-\n";
    settings += "AutoScript = auto.sld\n-\nRunMode = AUTOMATIC\n";
    dir.write("LoaderDefault.ini", settings);

    Tool tool(dir.path());
    ASSERT_TRUE(tool.started());
    // The script runs before the main window is on the screen.
    bool mainShownDuringUpload = true;
    const bool uploadSeen = waitFor(
        [&] {
            if (!tool.window(L"PellomarProgress"))
                return false;
            mainShownDuringUpload = tool.window(L"PellomarMain") != nullptr;
            return true;
        },
        30s);
    EXPECT_TRUE(uploadSeen);
    EXPECT_FALSE(mainShownDuringUpload);
    EXPECT_EQ(tool.waitForExit(60s), std::optional<DWORD>(0)) << "pellomar.exe did not end by itself with 0";
    EXPECT_EQ(unit.request("IMAGE 4000"), toHex(bytes));
}

TEST_F(Desktop, EthernetDialogConnectsOverLoopbackAndTheScriptFlashesTheUnit)
{
    const std::string endpoint = unit.request("START --port 0 --start-in-loader");
    ASSERT_EQ(endpoint.rfind("tcp 127.0.0.1:", 0), 0u) << endpoint;
    const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
    const std::string bytes = image(7000);
    dir.write("img.bin", bytes);
    dir.write("run.sld", "_LF img.bin\n_LA 8000\n_LV V2\n_LP 1\n_LD\n_WP\n");
    std::string settings;
    for (int n = 1; n <= 24; ++n)
        settings += "-\n";
    settings += "NoSearch = TRUE\nAddress = 127.0.0.1\nPort = " + port + "\n";
    dir.write("LoaderDefault.ini", settings);

    Tool tool(dir.path());
    ASSERT_TRUE(tool.started());
    const HWND main = tool.waitForWindow(L"PellomarMain");
    ASSERT_NE(main, nullptr);
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(ids::kEnetConnect, 0), 0);
    const HWND dialog = tool.waitForWindow(L"PellomarEthernet");
    ASSERT_NE(dialog, nullptr) << "no Ethernet dialog";
    // Where the machine has no address of its own, the dialog says so in a box.
    if (const HWND box = tool.waitForWindow(L"#32770", L"Pellomar", 1s))
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(textOf(dialog), "Vardeen Research Inc. :- Pellomar - Ethernet");
    EXPECT_EQ(textOf(GetDlgItem(dialog, ids::kIpEdit + 0)), "127");
    EXPECT_EQ(textOf(GetDlgItem(dialog, ids::kIpEdit + 3)), "1");
    EXPECT_EQ(textOf(GetDlgItem(dialog, ids::kPortEdit)), port);
    PostMessageW(GetDlgItem(dialog, ids::kConnect), BM_CLICK, 0, 0);
    ASSERT_TRUE(waitForStatus(main, "Connect via Ethernet successful", 30s)) << status(main);
    EXPECT_EQ(ask(GetDlgItem(main, ids::kEthernetCheck), BM_GETCHECK), BST_CHECKED);
    EXPECT_FALSE(IsWindowVisible(dialog));

    runScript(tool, main, "run.sld");
    ASSERT_TRUE(waitForStatus(main, kSuccess)) << status(main) << "\n" << tool.boxes();
    EXPECT_EQ(unit.request("IMAGE 8000"), toHex(bytes));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(tool.waitForExit(10s), std::optional<DWORD>(0));
}

// ---- the command line ----------------------------------------------------------------

struct Finished {
    DWORD status = 0;
    std::string out, err;
};

Finished runWithPipes(const std::wstring& arguments)
{
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &sa, 0);
    CreatePipe(&errRead, &errWrite, &sa, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH] {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto exe = std::filesystem::path(self).parent_path() / ".." / ".." / "src" / "ui-win32" / "pellomar.exe";
    std::wstring line = L"\"" + std::filesystem::weakly_canonical(exe).wstring() + L"\" " + arguments;
    STARTUPINFOW si {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi {};
    Finished run;
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        auto drain = [](HANDLE h, std::string& into) {
            char buf[512];
            DWORD got = 0;
            while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
                into.append(buf, got);
        };
        std::thread err([&] { drain(errRead, run.err); });
        drain(outRead, run.out);
        err.join();
        WaitForSingleObject(pi.hProcess, 10000);
        GetExitCodeProcess(pi.hProcess, &run.status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

struct LineCase {
    const char* name;
    const wchar_t* arguments;
    DWORD status;
    const char* out; // a line it prints on stdout, or nothing
    const char* err; // on stderr
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<LineCase> { };

TEST_P(CommandLine, AnswersWithoutAWindow)
{
    const LineCase& c = GetParam();
    const Finished run = runWithPipes(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
}

const LineCase kLines[] = {
    { "Version", L"--version", 0, "pellomar " PELLOMAR_VERSION_TEXT "\n", "" },
    { "Help", L"--help", 0, "  --version      show the version and exit", "" },
    { "ShortHelp", L"-h", 0, "Usage: pellomar [OPTIONS]", "" },
    { "UnknownArgument", L"--colour", 2, "", "pellomar: unknown argument --colour" },
    { "HelpNamesTheUserFolder", L"--help", 0, "  --user-folder  start in Documents\\Pellomar", "" },
    { "UnknownBesideTheUserFolder", L"--user-folder --colour", 2, "", "pellomar: unknown argument --colour" },
};
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, testing::ValuesIn(kLines),
    [](const testing::TestParamInfo<LineCase>& i) { return i.param.name; });

} // namespace
} // namespace pellomar::test
