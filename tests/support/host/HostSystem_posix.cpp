/*
 * Sets or clears TZ for the whole process and has the C library reread it; also makes owner-only
 * FIFOs.
 */
#include "support/HostSystem.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace pellomar::test {

void setTimeZone(const std::optional<std::string>& tz)
{
    if (tz)
        setenv("TZ", tz->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool makeFifo(const std::string& path)
{
    return mkfifo(path.c_str(), 0600) == 0;
}

} // namespace pellomar::test
