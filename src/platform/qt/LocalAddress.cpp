/*
 * Returns the first IPv4 address, in Qt's interface order, of an interface that is up, running and
 * not loopback, or nothing if there is none.
 */
#include "platform/qt/LocalAddress.h"

#include <QNetworkInterface>

namespace pellomar {

std::optional<std::string> localIPv4Address()
{
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        // Both wanted flags must be set; one alone is not enough.
        if ((flags & wanted) != wanted || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                return ip.toString().toStdString();
        }
    }
    return std::nullopt;
}

} // namespace pellomar
