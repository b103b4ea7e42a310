// COM ports as the system knows them. The engine's COM numbers are the
// system's own: COM n is \\.\COMn, no mapping.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// The name to open COM n by (\\.\COMn also reaches COM10 and above).
std::wstring comPortPath(int n);
// The COM numbers the system lists (HARDWARE\DEVICEMAP\SERIALCOMM), in order.
std::vector<int> listedComPorts();
// Whether COM n exists, also when another program holds it. A port the
// system lists or names as a DOS device counts without being touched; one it
// does not (wine's dosdevices links, some virtual ports) counts when opening
// it finds a device, held or free. Never true for n < 1.
bool comPortExists(int n);

} // namespace pellomar
