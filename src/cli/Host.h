// What the runner needs of the operating system besides the engine's
// platform: the console, stop requests, files and child processes. Each
// system has its own file (Host_posix.cpp, Host_win.cpp); nothing else in the
// runner knows which one runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli::host {

// ---- the console -------------------------------------------------------------

bool StdinIsTerminal();
bool StderrIsTerminal();
// Columns of the terminal on stderr; 80 when unknown.
int StderrColumns();
// Waits up to ms for input on stdin: 1 when there is some, 0 when not yet,
// -1 when waiting failed.
int WaitForInput(int ms);
// One byte of input: 1, 0 at its end, -1 on an error.
int ReadInputByte(char& c);
// Usable from a stop handler: no locks, no allocation.
void WriteStderrRaw(const char* text);
// All of bytes to stderr in as few writes as the system allows, so that the
// lines of processes sharing a pipe do not mix.
void WriteStderr(std::string_view bytes);
// Text for the operator on stdout or stderr. Redirected, the bytes go as they
// are. To a Windows console they go as Unicode (WriteConsoleW): UTF-8 shows
// as UTF-8, any other byte in the ANSI code page, as file names are read.
void WriteText(std::FILE* stream, std::string_view text);
// Bytes that must reach the stream unchanged (what the unit sent): no CR is
// added before a LF on Windows.
void SetBinary(std::FILE* stream);
// A name the engine can open that reads this process's standard input (the
// script "-"): /dev/stdin on Linux; on Windows, which has no such name, a
// pipe of this process's own that a thread fills from standard input.
// Empty, and why, when it cannot be had.
std::string StandardInputName(std::string& why);

// ---- stop requests -------------------------------------------------------------

// Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break, a closed console,
// log-off and shutdown on Windows. The handler gets the exit status the
// request stands for (130 for Ctrl-C) and runs where a signal handler runs:
// it may set flags, write with WriteStderrRaw, ask children to stop with
// StopAllChildren and end with ExitNow.
using StopHandler = void (*)(int status);
void OnStopRequest(StopHandler handler);
[[noreturn]] void ExitNow(int status);

// ---- this process ---------------------------------------------------------------

// The system's sockets, ready for a lookup (Winsock wants starting once).
void StartSockets();

long ProcessId();
// Sets a variable of this process's environment, which its children inherit.
void SetEnvironment(const std::string& name, const std::string& value);
// This program's own file, to start it again for each unit.
std::string ProgramPath(const char* argv0);
// A unit of several never outlives the run that started it: once tied, this
// process ends when its parent does. False when that parent is gone already.
bool TieToParent(long parentId);

// ---- files -----------------------------------------------------------------------

enum class Kind { Missing, Folder, Regular, Other };
// What is at path; `error` is set for Missing (why it cannot be looked at).
Kind KindOf(const std::string& path, int& error);
// Empty when path can be read, else why not. Reads nothing: a pipe or a
// FIFO is only asked about, since opening it may wait for its writer and
// what a check read would be lost to the run.
std::string CanRead(const std::string& path);
// Empty when a file can be created in folder, else why not; leaves nothing.
std::string CanCreateIn(const std::string& folder);
// Every file the runner writes goes through WriteFileAtomically,
// ReplaceFileForWriting or ReplaceFileForStreaming. None writes
// through what is at path or beside it: each creates a file under a fresh
// name beside path (one that cannot exist already, so no planted link is
// followed), with the permissions the umask leaves, and renames it over
// path, which replaces a link there rather than the file it points to.

// Writes text to path that way, so a reader sees the old file or the whole
// new one. Empty on success, else why.
std::string WriteFileAtomically(const std::string& path, const std::string& text);
// A fresh file at path, open for writing: created and renamed over path at
// once, so that a transcript can be read while it grows. A device or a pipe
// at path (the terminal, /dev/stderr, NUL) is opened as it is. Nothing, and
// why, when it cannot be.
std::FILE* ReplaceFileForWriting(const std::string& path, std::string& why);
// A folder only this user can open, under a fresh name, for inputs shared
// by the units of a run.
std::string MakePrivateFolder(std::string& folder);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);
std::string ErrorText(int error);

// ---- files written as the run goes -------------------------------------------------

// An open file or standard output, written with the system's own writes (no
// buffering of the C library between them).
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;
// A fresh file at path as ReplaceFileForWriting makes it (a device or a
// pipe is opened as it is), for the system's own writes; kNoFile, and why,
// when it cannot be.
FileHandle ReplaceFileForStreaming(const std::string& path, std::string& why);
FileHandle StandardOutput();
// All of the bytes, in as few writes as the system allows; false, and why,
// when the file took them not all. Usable from a stop handler (why is then
// not filled in).
bool WriteAll(FileHandle file, const char* data, std::size_t size, std::string* why);
void CloseFile(FileHandle file);

// ---- child processes ---------------------------------------------------------------

// A child started with stdin and stdout on the null device and stderr on a
// pipe to this process.
class Child {
public:
    virtual ~Child() = default;
    virtual long Id() const = 0;
    // Blocking read of what the child wrote; 0 at the end, -1 on an error.
    virtual long Read(char* buffer, std::size_t size) = 0;
    struct End {
        int status = 0; // the exit status, or 128 + the signal
        std::string cause; // why it ended without an exit of its own, else empty
    };
    virtual End Wait() = 0;
};

std::unique_ptr<Child> Spawn(const std::vector<std::string>& args, std::string& why);
// Asks every child still running to stop as on Ctrl-C. Usable from a stop handler.
void StopAllChildren();

} // namespace pellomar::cli::host
