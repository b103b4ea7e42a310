/*
 * Decides which COM ports the system has, from the cheapest evidence to the costliest: the
 * registry's serial map, then the DOS device name, then an actual open. The registry list is read
 * afresh on each call and nothing is cached, so a port that appears later is found. That list
 * leaves here sorted and without duplicates, which the binary search in comPortExists relies on.
 */
#include "platform/win32/ComPorts.h"

#include "platform/win32/WinHeaders.h"

#include <algorithm>
#include <cwctype>

namespace pellomar {

namespace {

// "COM7" → 7; 0 for anything else.
int comNumberOf(const std::wstring& name)
{
    if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O'
        || std::towupper(name[2]) != L'M')
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        // The bound is tested before the multiplication, so n never passes 1000009 and cannot
        // overflow an int.
        if (name[i] < L'0' || name[i] > L'9' || n > 100000)
            return 0;
        n = n * 10 + (name[i] - L'0');
    }
    return n;
}

bool namedAsDosDevice(int n)
{
    const std::wstring name = L"COM" + std::to_wstring(n);
    wchar_t target[512];
    return QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

} // namespace

std::wstring comPortPath(int n)
{
    return L"\\\\.\\COM" + std::to_wstring(n);
}

std::vector<int> listedComPorts()
{
    std::vector<int> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameSize = static_cast<DWORD>(std::size(valueName));
        wchar_t data[64];
        // One wchar_t is held back because a registry string may lack its terminator: at the full
        // 126 bytes, the one written below lands in data[63], the last element.
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(
            key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize / sizeof(wchar_t)] = L'\0';
        if (const int n = comNumberOf(data); n > 0)
            ports.push_back(n);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

bool comPortExists(int n)
{
    if (n < 1)
        return false;
    const auto listed = listedComPorts();
    if (std::binary_search(listed.begin(), listed.end(), n) || namedAsDosDevice(n))
        return true;
    const HANDLE h = CreateFileW(comPortPath(n).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    const DWORD e = GetLastError();
    // These errors mean that the open met a device that is held or refuses access, so the port
    // still counts.
    return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY;
}

} // namespace pellomar
