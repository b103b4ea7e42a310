/*
 * Tells whether a standard stream is a console, readies output for UTF-8 and escape sequences,
 * polls for input with a time limit and turns Ctrl+C or Ctrl+Break into a flag. The flag belongs
 * to the caller and must outlive the handler, which is not unregistered here. It is atomic because
 * Windows runs the handler on a thread of its own.
 */
#include "platform/win32/Console.h"

#include "platform/win32/WinHeaders.h"

namespace pellomar {

namespace {

std::atomic<bool>* interruptFlag = nullptr;

BOOL WINAPI onControl(DWORD type)
{
    if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && interruptFlag) {
        interruptFlag->store(true);
        // TRUE ends the handling here, so the default handler does not end the process.
        return TRUE;
    }
    return FALSE;
}

HANDLE handleOf(ConsoleStream stream)
{
    switch (stream) {
    case ConsoleStream::Input:
        return GetStdHandle(STD_INPUT_HANDLE);
    case ConsoleStream::Output:
        return GetStdHandle(STD_OUTPUT_HANDLE);
    case ConsoleStream::Error:
        break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

} // namespace

bool isConsole(ConsoleStream stream)
{
    DWORD mode = 0;
    const HANDLE h = handleOf(stream);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool prepareConsoleOutput()
{
    SetConsoleOutputCP(CP_UTF8);
    bool escapes = true;
    for (ConsoleStream stream : { ConsoleStream::Output, ConsoleStream::Error }) {
        const HANDLE h = handleOf(stream);
        DWORD mode = 0;
        // A redirected stream has no console mode and leaves the result alone: false means that a
        // real console refused escapes.
        if (!GetConsoleMode(h, &mode))
            continue;
        if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            escapes = false;
    }
    return escapes;
}

bool inputWaiting(int ms)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return false;
    const DWORD started = GetTickCount();
    for (;;) {
        switch (GetFileType(in)) {
        case FILE_TYPE_PIPE: {
            DWORD available = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
                return true; // closed: a read returns at once with the end
            if (available > 0)
                return true;
            break;
        }
        case FILE_TYPE_CHAR: {
            DWORD mode = 0;
            if (!GetConsoleMode(in, &mode))
                return true;
            // Only key presses count; focus and mouse events are dropped.
            INPUT_RECORD record;
            DWORD n = 0;
            while (PeekConsoleInputW(in, &record, 1, &n) && n == 1) {
                if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
                    return true;
                // Peeking leaves a record in the queue, so an unwanted one is read off to reach
                // the next. A key press stays queued for the caller's read.
                ReadConsoleInputW(in, &record, 1, &n);
            }
            break;
        }
        default:
            return true; // a file: reading never waits
        }
        // Tested after the look at the input, so an ms of 0 still polls once. Unsigned subtraction
        // survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
        if (static_cast<int>(GetTickCount() - started) >= ms)
            return false;
        Sleep(1);
    }
}

void catchInterrupt(std::atomic<bool>& requested)
{
    interruptFlag = &requested;
    SetConsoleCtrlHandler(onControl, TRUE);
}

} // namespace pellomar
