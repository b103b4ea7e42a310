/*
 * Does date arithmetic with the chrono calendar, reads the zone from the environment, and reads
 * file times back after setting them.
 */
#include "support/HostSystem.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace pellomar::test {

std::time_t utcTime(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // Counts in UTC days, so TZ plays no part: 1970-01-02 00:00:01 gives 86401.
    const sys_days date { std::chrono::year(year) / std::chrono::month(unsigned(month)) / std::chrono::day(unsigned(day)) };
    const sys_seconds at = date + hours(hour) + minutes(minute) + seconds(second);
    return static_cast<std::time_t>(at.time_since_epoch().count());
}

std::optional<std::string> timeZone()
{
    if (const char* tz = std::getenv("TZ"))
        return std::string(tz);
    return std::nullopt;
}

bool setLastWriteTime(const std::string& path, std::time_t t)
{
    using namespace std::chrono;
    std::error_code ec;
    const auto at = file_clock::from_sys(system_clock::time_point(seconds(t)));
    std::filesystem::last_write_time(std::filesystem::path(path), at, ec);
    if (ec)
        return false;
    // Some file systems take a time they cannot hold and keep another.
    const auto kept = std::filesystem::last_write_time(std::filesystem::path(path), ec);
    // Compared in whole seconds: a file system with two-second steps that keeps 1000 for 1001
    // yields false.
    return !ec && duration_cast<seconds>(file_clock::to_sys(kept).time_since_epoch()).count() == t;
}

} // namespace pellomar::test
