// What a console program needs from Windows besides the adapters: whether a
// stream is a console, escape sequences for progress bars, UTF-8 output, a
// look at typed input without blocking, and Ctrl+C as a request to stop.
#pragma once

#include <atomic>

namespace pellomar {

enum class ConsoleStream { Input, Output, Error };

// True when the stream is a console (not a file or a pipe).
bool isConsole(ConsoleStream stream);
// UTF-8 output, and escape sequences where the console understands them;
// false when the console cannot do escape sequences.
bool prepareConsoleOutput();
// Whether a key or line is waiting on standard input (a console, a pipe or
// a file), waiting at most ms.
bool inputWaiting(int ms);
// Ctrl+C and Ctrl+Break set the flag instead of ending the process; the
// program looks at it between steps. Once per process.
void catchInterrupt(std::atomic<bool>& requested);

} // namespace pellomar
