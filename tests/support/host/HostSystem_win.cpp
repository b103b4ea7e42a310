#include "support/HostSystem.h"

#include <cstdlib>
#include <ctime>

namespace pellomar::test {

// The C runtime reads TZ ("EST5", "UTC0") at _tzset; an empty value is
// as good as none.
void setTimeZone(const std::optional<std::string>& tz)
{
    _putenv_s("TZ", tz ? tz->c_str() : "");
    _tzset();
}

// Windows keeps its named pipes apart from the file system.
bool makeFifo(const std::string&)
{
    return false;
}

} // namespace pellomar::test
