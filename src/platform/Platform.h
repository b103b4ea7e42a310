// The bundle of platform services one engine instance runs on.
#pragma once

#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/Operator.h"
#include "platform/SerialPort.h"
#include "platform/TerminalView.h"

namespace pellomar {

struct Platform {
    EventLoop& loop;
    SerialPort& serial;
    ClientSocket& socket;
    TerminalView& terminal;
    Operator& op;
};

} // namespace pellomar
