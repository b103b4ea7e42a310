// Output of a serial port as a driver sends it: bytes are handed to the
// operating system the moment the engine hands them over, and what the
// driver cannot take yet (flow control, a full queue) keeps going out while
// the engine sleeps, waits or shows a message box. The engine's thread never
// runs anything here but its own calls; the writer only moves bytes.
// The Unix side is SerialWriter_unix.cpp.
#pragma once

#include <QSerialPort>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellomar {

class SerialWriter {
public:
    // Bytes the driver took, and when (the clock's milliseconds).
    struct Handed {
        std::int64_t at;
        std::string bytes;
    };

    // clock may be called from another thread. notify is called (from any
    // thread) when bytes were handed over or the device failed outside a
    // call of ours; the owner then picks them up on its own thread.
    SerialWriter(QSerialPort& port, std::function<std::int64_t()> clock, std::function<void()> notify);
    ~SerialWriter();
    SerialWriter(const SerialWriter&) = delete;
    SerialWriter& operator=(const SerialWriter&) = delete;

    // After the port opened, and before it closes; stop drops what the
    // driver has not taken.
    void start();
    void stop();

    // Hands bytes over at once, as far as the driver takes them; the rest
    // follows in the background.
    void write(const char* data, std::size_t count);
    // Bytes handed to us that the driver has not taken yet.
    std::size_t queued() const;
    // Drops what the driver has not taken; never what it holds.
    void discard();

    // What the driver took since the last call, in order.
    std::vector<Handed> takeHanded();
    // The device failed (it went away); why, empty while it works.
    std::string failure() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

} // namespace pellomar
