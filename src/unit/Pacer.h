// Limits reading from a link to a byte rate, as a serial line at a baud rate
// would (ten bits per byte). Credit accumulates with time, up to a short burst.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pellomar::unit {

class Pacer {
public:
    // bytesPerSecond 0 means no limit.
    explicit Pacer(double bytesPerSecond = 0)
        : rate_(bytesPerSecond)
    {
    }

    bool limited() const { return rate_ > 0; }

    // Bytes that may be read at nowMs (a clock with sub-millisecond resolution).
    std::size_t allowance(double nowMs)
    {
        if (!limited())
            return static_cast<std::size_t>(-1);
        refill(nowMs);
        return static_cast<std::size_t>(credit_);
    }

    void consume(std::size_t n)
    {
        if (limited())
            credit_ = std::max(0.0, credit_ - static_cast<double>(n));
    }

    // Milliseconds from nowMs until one more byte may be read (at least 1).
    int msUntilNextByte(double nowMs)
    {
        if (!limited())
            return 0;
        refill(nowMs);
        const double missing = 1.0 - credit_;
        if (missing <= 0)
            return 0;
        return std::max(1, static_cast<int>(missing * 1000.0 / rate_ + 0.999));
    }

private:
    void refill(double nowMs)
    {
        if (last_ < 0)
            last_ = nowMs;
        credit_ += (nowMs - last_) * rate_ / 1000.0;
        last_ = nowMs;
        // A burst of at most 20 ms worth (and at least one byte).
        credit_ = std::min(credit_, std::max(1.0, rate_ * 0.02));
    }

    double rate_;
    double credit_ = 0;
    double last_ = -1;
};

} // namespace pellomar::unit
