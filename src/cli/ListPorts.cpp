#include "cli/ListPorts.h"

#include "cli/RunOptions.h"
#include "cli/RunReport.h"
#include "cli/RunnerPlatform.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace pellomar::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string comText(const std::vector<int>& com)
{
    std::string text;
    for (int n : com)
        text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

std::string orDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

} // namespace

std::string PortsTable(const std::vector<SerialPortInfo>& ports)
{
    if (ports.empty())
        return "No serial ports.\n";
    const bool windowsNames
        = std::any_of(ports.begin(), ports.end(), [](const auto& p) { return !p.friendlyName.empty(); });
    std::vector<std::vector<std::string>> rows { { "DEVICE", "COM", "VID:PID", "SERIAL", "IN USE",
        "MANUFACTURER", "PRODUCT", windowsNames ? "NAME" : "BY-ID" } };
    for (const SerialPortInfo& p : ports) {
        rows.push_back({ p.device, orDash(comText(p.com)), p.usb ? VidPidText(p.vid, p.pid) : "-",
            orDash(p.serial), p.inUse ? (*p.inUse ? "yes" : "no") : "-", orDash(p.manufacturer),
            orDash(p.product), orDash(windowsNames ? p.friendlyName : p.byId) });
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string PortsJson(const std::vector<SerialPortInfo>& ports)
{
    Json list = Json::array();
    auto textOrNull = [](const std::string& text) { return text.empty() ? Json() : Json(AsUtf8(text)); };
    for (const SerialPortInfo& p : ports) {
        Json port;
        port["device"] = AsUtf8(p.device);
        port["by_id"] = textOrNull(p.byId);
        port["com"] = p.com;
        port["usb"] = p.usb;
        port["vid"] = p.usb ? Json(VidPidText(p.vid, p.pid).substr(0, 4)) : Json();
        port["pid"] = p.usb ? Json(VidPidText(p.vid, p.pid).substr(5)) : Json();
        port["serial"] = textOrNull(p.serial);
        port["interface"] = p.interfaceNumber >= 0 ? Json(p.interfaceNumber) : Json();
        port["name"] = p.usb ? Json(UsbNameText({ p.vid, p.pid, p.serial })) : Json();
        port["manufacturer"] = textOrNull(p.manufacturer);
        port["product"] = textOrNull(p.product);
        port["friendly_name"] = textOrNull(p.friendlyName);
        port["in_use"] = p.inUse ? Json(*p.inUse) : Json();
        list.push_back(std::move(port));
    }
    return list.dump(2) + "\n";
}

int ListPorts(bool json)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    const std::string text = json ? PortsJson(ports) : PortsTable(ports);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return kExitSuccess;
}

} // namespace pellomar::cli
