#include "platform/win32/PortList.h"

#include "platform/win32/ComPorts.h"
#include "platform/win32/WinHeaders.h"

#include <algorithm>
#include <cfgmgr32.h>
#include <setupapi.h>

namespace pellomar {

namespace {

// The Ports (COM and LPT) device setup class.
const GUID kPortsClass = { 0x4d36e978, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };

std::string utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(std::size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// A text property; for a list of texts (the hardware IDs) the first.
std::string property(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD which)
{
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, which, &type, reinterpret_cast<BYTE*>(buffer),
            sizeof buffer - sizeof(wchar_t) * 2, nullptr))
        return {};
    return utf8(buffer);
}

std::string portName(HDEVINFO set, SP_DEVINFO_DATA& data)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    std::string result;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size)
            == ERROR_SUCCESS
        && type == REG_SZ)
        result = utf8(name);
    RegCloseKey(key);
    return result;
}

std::string instanceId(DEVINST device)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? utf8(id) : std::string();
}

std::vector<SetupApiRecord> askSetupApi()
{
    std::vector<SetupApiRecord> records;
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return records;
    SP_DEVINFO_DATA data {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        SetupApiRecord r;
        r.instanceId = instanceId(data.DevInst);
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, data.DevInst, 0) == CR_SUCCESS)
            r.parentInstanceId = instanceId(parent);
        r.hardwareId = property(set, data, SPDRP_HARDWAREID);
        r.friendlyName = property(set, data, SPDRP_FRIENDLYNAME);
        r.manufacturer = property(set, data, SPDRP_MFG);
        r.description = property(set, data, SPDRP_DEVICEDESC);
        r.portName = portName(set, data);
        records.push_back(std::move(r));
    }
    SetupDiDestroyDeviceInfoList(set);
    return records;
}

enum class Probe { Absent, Free, Held };

// Only a port the tools may touch is opened to find out. A port that opens
// but has no line state has no device behind it (wine opens every COM
// name the prefix defines).
Probe probe(int n)
{
    if (n < 1 || n > 16)
        return Probe::Absent;
    const HANDLE h = CreateFileW(comPortPath(n).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DCB state {};
        state.DCBlength = sizeof state;
        const bool device = GetCommState(h, &state) != 0;
        CloseHandle(h);
        return device ? Probe::Free : Probe::Absent;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY)
        return comPortExists(n) ? Probe::Held : Probe::Absent;
    return Probe::Absent;
}

} // namespace

std::vector<SerialPortInfo> systemComPorts()
{
    std::vector<SerialPortInfo> ports;
    for (const SetupApiRecord& r : askSetupApi()) {
        SerialPortInfo p = PortFromSetupApi(r);
        if (p.com.empty())
            continue; // a printer port of the same class
        ports.push_back(std::move(p));
    }
    for (SerialPortInfo& p : ports) {
        switch (probe(p.com[0])) {
        case Probe::Free:
            p.inUse = false;
            break;
        case Probe::Held:
            p.inUse = true;
            break;
        case Probe::Absent:
            break; // above COM16, or not telling
        }
    }
    for (int n = 1; n <= 16; ++n) {
        const bool known = std::any_of(ports.begin(), ports.end(),
            [n](const SerialPortInfo& p) { return !p.com.empty() && p.com[0] == n; });
        if (known)
            continue;
        const Probe found = probe(n);
        if (found == Probe::Absent)
            continue;
        SerialPortInfo p;
        p.device = "COM" + std::to_string(n);
        p.com = { n };
        p.inUse = found == Probe::Held;
        ports.push_back(std::move(p));
    }
    std::sort(ports.begin(), ports.end(),
        [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.com < b.com; });
    return ports;
}

} // namespace pellomar
