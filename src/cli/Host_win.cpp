#include "cli/Host.h"

#include "platform/FileNames.h"
#include "platform/WideNames.h"

#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellomar::cli::host {

namespace {

StopHandler gStopHandler = nullptr;

// The children a stop request reaches; fixed, so that the control handler's
// thread may walk it while the main thread adds to it.
constexpr std::size_t kMaxChildren = 1024;
std::array<std::atomic<DWORD>, kMaxChildren> gChildren {};
std::array<std::atomic<HANDLE>, kMaxChildren> gChildHandles {};
std::atomic<std::size_t> gChildCount { 0 };
HANDLE gJob = nullptr;

// The system's spelling of one of the runner's names (FileNames.h).
std::wstring wide(const std::string& name)
{
    return WideName(name);
}

BOOL WINAPI onControl(DWORD event)
{
    if (!gStopHandler)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        gStopHandler(130);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns: give the run its few seconds
        // to stop its units and write what it must; it ends the process.
        gStopHandler(129);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string windowsError(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? Utf8(std::wstring_view(text, n)) : "error " + std::to_string(error);
    if (text)
        ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// One argument as the C runtime of the child splits its command line.
std::string quoted(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE nullDevice(DWORD access)
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

class WinChild : public Child {
public:
    WinChild(PROCESS_INFORMATION pi, HANDLE out, std::size_t slot)
        : pi_(pi)
        , out_(out)
        , slot_(slot)
    {
    }
    ~WinChild() override
    {
        ::CloseHandle(out_);
        ::CloseHandle(pi_.hThread);
        ::CloseHandle(pi_.hProcess);
    }

    long Id() const override { return long(pi_.dwProcessId); }
    long Read(char* buffer, std::size_t size) override
    {
        DWORD got = 0;
        if (!::ReadFile(out_, buffer, DWORD(size), &got, nullptr))
            return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return long(got);
    }
    End Wait() override
    {
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
        gChildren[slot_].store(0);
        gChildHandles[slot_].store(nullptr);
        DWORD code = 0;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        End end;
        if (code < 256) {
            end.status = int(code);
        } else {
            // An exception (0xC0000005 and the like) or a forced end.
            end.status = 255;
            char text[64];
            std::snprintf(text, sizeof text, "the unit's process ended with code 0x%08lX", static_cast<unsigned long>(code));
            end.cause = text;
        }
        return end;
    }

private:
    PROCESS_INFORMATION pi_;
    HANDLE out_;
    std::size_t slot_;
};

} // namespace

bool StdinIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool StderrIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return std::max(2, int(info.srWindow.Right - info.srWindow.Left + 1));
    return 80;
}

int WaitForInput(int ms)
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetFileType(in) == FILE_TYPE_PIPE) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
            return ::GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1; // the end is input too
        if (waiting > 0)
            return 1;
        ::Sleep(DWORD(ms));
        return 0;
    }
    const DWORD r = ::WaitForSingleObject(in, DWORD(ms));
    return r == WAIT_OBJECT_0 ? 1 : r == WAIT_TIMEOUT ? 0 : -1;
}

int ReadInputByte(char& c)
{
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return int(got);
}

void WriteStderrRaw(const char* text)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
}

void WriteStderr(std::string_view bytes)
{
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(err, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

void WriteText(std::FILE* stream, std::string_view text)
{
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds comes first.
    std::fflush(stream);
    const std::wstring shown = WideText(text);
    std::size_t done = 0;
    while (done < shown.size()) {
        DWORD written = 0;
        const auto n = DWORD(std::min<std::size_t>(shown.size() - done, 8192));
        if (!::WriteConsoleW(h, shown.data() + done, n, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

void SetBinary(std::FILE* stream)
{
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
}

std::string StandardInputName(std::string& why)
{
    // One reader, one connection: the thread copies standard input into the
    // pipe until its end, then closes the pipe, which ends the reader's file.
    const std::wstring name = L"\\\\.\\pipe\\pellomar-run-stdin-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        why = windowsError(::GetLastError());
        return {};
    }
    const HANDLE relay = ::CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            const auto out = static_cast<HANDLE>(p);
            if (::ConnectNamedPipe(out, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
                char buffer[16 * 1024];
                DWORD got = 0;
                while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                    DWORD written = 0;
                    if (!::WriteFile(out, buffer, got, &written, nullptr))
                        break;
                }
                ::FlushFileBuffers(out);
            }
            ::CloseHandle(out);
            return 0;
        },
        pipe, 0, nullptr);
    if (!relay) {
        why = windowsError(::GetLastError());
        ::CloseHandle(pipe);
        return {};
    }
    ::CloseHandle(relay);
    return Utf8(name);
}

void OnStopRequest(StopHandler handler)
{
    gStopHandler = handler;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

void ExitNow(int status)
{
    ::ExitProcess(UINT(status));
}

void StartSockets()
{
    static const bool started = [] {
        WSADATA data {};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

long ProcessId()
{
    return long(::GetCurrentProcessId());
}

std::string ProgramPath(const char* argv0)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (n > 0 && n < std::size(path))
        return Utf8(std::wstring_view(path, n));
    return argv0 ? argv0 : "pellomar-run.exe";
}

bool TieToParent(long parentId)
{
    // The parent's job object ends this process with it; this watch is for
    // a parent that could not use one.
    const HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(parentId));
    if (!parent)
        return false;
    if (::WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
        ::CloseHandle(parent);
        return false;
    }
    const HANDLE watch = ::CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            ::WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            ::ExitProcess(130);
        },
        parent, 0, nullptr);
    if (watch)
        ::CloseHandle(watch);
    return true;
}

Kind KindOf(const std::string& path, int& error)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = int(::GetLastError());
        return Kind::Missing;
    }
    error = 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    return path.rfind("\\\\.\\", 0) == 0 ? Kind::Other : Kind::Regular;
}

std::string CanRead(const std::string& path)
{
    int error = 0;
    switch (KindOf(path, error)) {
    case Kind::Missing:
        return windowsError(DWORD(error));
    case Kind::Folder:
        return windowsError(ERROR_DIRECTORY);
    case Kind::Other:
        return {};
    case Kind::Regular:
        break;
    }
    const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return windowsError(::GetLastError());
    ::CloseHandle(h);
    return {};
}

std::string CanCreateIn(const std::string& folder)
{
    wchar_t probe[MAX_PATH];
    if (!::GetTempFileNameW(wide(folder).c_str(), L"pel", 0, probe))
        return windowsError(::GetLastError());
    ::DeleteFileW(probe);
    return {};
}

namespace {

// "PREFIX<pid>-<clock><counter>": the counter and the clock make it unlikely
// to meet a name that is taken; what creates it refuses one that is.
std::string freshName(const char* prefix)
{
    static std::atomic<unsigned> counter { 0 };
    LARGE_INTEGER clock {};
    ::QueryPerformanceCounter(&clock);
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu-%08lx%04x", prefix, static_cast<unsigned long>(::GetCurrentProcessId()),
        static_cast<unsigned long>(clock.LowPart), counter.fetch_add(1) & 0xFFFFu);
    return name;
}

// A name no earlier run or other program can have taken: CREATE_NEW refuses
// whatever is there already.
HANDLE createFresh(const std::string& path, std::string& temp, std::string& why)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + freshName(".tmp");
        // Shared for deleting, so that it can be renamed while it is open.
        const HANDLE h = ::CreateFileW(wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            why = windowsError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    why = windowsError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// The console, NUL and the like, and \\.\ paths: devices, written as they are.
bool isDevice(const std::string& path)
{
    if (path.rfind("\\\\.\\", 0) == 0)
        return true;
    std::string name;
    for (const char c : path)
        name.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    for (const char* device : { "CON", "CONOUT$", "NUL", "PRN", "AUX" }) {
        if (name == device)
            return true;
    }
    return false;
}

} // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& text)
{
    std::string temp, why;
    const HANDLE h = createFresh(path, temp, why);
    if (h == INVALID_HANDLE_VALUE)
        return why;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size()
        && ::FlushFileBuffers(h);
    const DWORD error = ok ? 0 : ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        ::DeleteFileW(wide(temp).c_str());
        return windowsError(error);
    }
    if (!::MoveFileExW(wide(temp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = ::GetLastError();
        ::DeleteFileW(wide(temp).c_str());
        return windowsError(moveError);
    }
    return {};
}

namespace {

// A fresh file renamed over path at once, for ReplaceFileForWriting and
// ReplaceFileForStreaming; INVALID_HANDLE_VALUE, and why, when it cannot be.
HANDLE freshFileAt(const std::string& path, std::string& why)
{
    std::string temp;
    const HANDLE h = createFresh(path, temp, why);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    if (!::MoveFileExW(wide(temp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = windowsError(::GetLastError());
        ::CloseHandle(h);
        ::DeleteFileW(wide(temp).c_str());
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool isFolder(const std::string& path, std::string& why)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = windowsError(ERROR_DIRECTORY);
        return true;
    }
    return false;
}

} // namespace

std::FILE* ReplaceFileForWriting(const std::string& path, std::string& why)
{
    if (isFolder(path, why))
        return nullptr;
    if (isDevice(path)) {
        std::FILE* f = OpenFile(path, "w");
        if (!f)
            why = std::strerror(errno);
        return f;
    }
    const HANDLE h = freshFileAt(path, why);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (!f) {
        why = std::strerror(errno);
        if (fd >= 0)
            ::_close(fd);
        else
            ::CloseHandle(h);
    }
    return f;
}

FileHandle ReplaceFileForStreaming(const std::string& path, std::string& why)
{
    if (isFolder(path, why))
        return kNoFile;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (isDevice(path)) {
        h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            why = windowsError(::GetLastError());
    } else {
        h = freshFileAt(path, why);
    }
    return h == INVALID_HANDLE_VALUE ? kNoFile : FileHandle(h);
}

std::string MakePrivateFolder(std::string& folder)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return windowsError(::GetLastError());
    // Only this user (and the system) may open it; the temporary folder's
    // own permissions are not relied on.
    SECURITY_ATTRIBUTES owner { sizeof owner, nullptr, FALSE };
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        char buffer[256];
        DWORD size = 0;
        char* sid = nullptr;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
            && ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            const std::string sddl = std::string("D:P(A;OICI;FA;;;") + sid + ")(A;OICI;FA;;;SY)";
            if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(
                    sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
                owner.lpSecurityDescriptor = descriptor;
            ::LocalFree(sid);
        }
        ::CloseHandle(token);
    }
    std::string why = windowsError(ERROR_ALREADY_EXISTS);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = Utf8(std::wstring_view(temp, n)) + freshName("pellomar-run-");
        if (::CreateDirectoryW(wide(candidate).c_str(), &owner)) {
            folder = candidate;
            why.clear();
            break;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            why = windowsError(::GetLastError());
            break;
        }
    }
    if (descriptor)
        ::LocalFree(descriptor);
    return why;
}

void RemoveFile(const std::string& path)
{
    ::DeleteFileW(wide(path).c_str());
}

void RemoveFolder(const std::string& path)
{
    ::RemoveDirectoryW(wide(path).c_str());
}

std::string ErrorText(int error)
{
    return windowsError(DWORD(error));
}

FileHandle StandardOutput()
{
    return FileHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool WriteAll(FileHandle file, const char* data, std::size_t size, std::string* why)
{
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        if (!::WriteFile(h, data + done, DWORD(size - done), &written, nullptr) || written == 0) {
            if (why)
                *why = windowsError(::GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

void CloseFile(FileHandle file)
{
    if (file != kNoFile && file != StandardOutput())
        ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::unique_ptr<Child> Spawn(const std::vector<std::string>& args, std::string& why)
{
    const std::size_t slot = gChildCount.load();
    if (slot >= kMaxChildren) {
        why = "too many units";
        return nullptr;
    }
    if (!gJob) {
        // The units end with this process, however it ends.
        gJob = ::CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (gJob)
            ::SetInformationJobObject(gJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        why = windowsError(::GetLastError());
        return nullptr;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE in = nullDevice(GENERIC_READ);
    const HANDLE out = nullDevice(GENERIC_WRITE);
    STARTUPINFOW si {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = writeEnd;
    // Each argument by the naming rule on its own: a name from a script in
    // the code page beside one from the command line in UTF-8.
    std::wstring line;
    for (const std::string& a : args)
        line += (line.empty() ? L"" : L" ") + wide(quoted(a));
    PROCESS_INFORMATION pi {};
    const BOOL started = ::CreateProcessW(wide(args.front()).c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    const DWORD error = started ? 0 : ::GetLastError();
    ::CloseHandle(writeEnd);
    if (in != INVALID_HANDLE_VALUE)
        ::CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
    if (!started) {
        ::CloseHandle(readEnd);
        why = windowsError(error);
        return nullptr;
    }
    if (gJob)
        ::AssignProcessToJobObject(gJob, pi.hProcess);
    ::ResumeThread(pi.hThread);
    gChildren[slot].store(pi.dwProcessId);
    gChildHandles[slot].store(pi.hProcess);
    gChildCount.store(slot + 1);
    return std::make_unique<WinChild>(pi, readEnd, slot);
}

void StopAllChildren()
{
    const std::size_t n = gChildCount.load();
    for (std::size_t i = 0; i < n; ++i) {
        // Each unit has a process group of its own: Ctrl-Break reaches it
        // alone. Without a console to send it through, the unit is ended
        // with the status of an interrupted one.
        const DWORD id = gChildren[i].load();
        if (id == 0 || ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id))
            continue;
        if (const HANDLE h = gChildHandles[i].load())
            ::TerminateProcess(h, 130);
    }
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    // The C runtime's copy, which getenv reads, and the system's, which
    // children get.
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

} // namespace pellomar::cli::host
