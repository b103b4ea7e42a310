// The system's own text for a Win32 or Winsock error number.
#pragma once

#include <string>

namespace pellomar {

std::string windowsErrorText(unsigned long code);

} // namespace pellomar
