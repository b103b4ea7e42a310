// What tests need from the host system that the two systems spell
// differently: the time zone of the C library, a file's last-write time,
// and named pipes in the file system. One file per system
// (host/HostSystem_posix.cpp, host/HostSystem_win.cpp), chosen by the build.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace pellomar::test {

// Seconds since 1970 of a UTC date and time.
std::time_t utcTime(int year, int month, int day, int hour, int minute, int second);

// TZ as the C library's local time sees it; nothing unsets it.
std::optional<std::string> timeZone();
void setTimeZone(const std::optional<std::string>& tz);

// False when the time could not be set, or the file system kept another.
bool setLastWriteTime(const std::string& path, std::time_t t);

// A named pipe at path; false where the system has none in its file system.
bool makeFifo(const std::string& path);

} // namespace pellomar::test
