// A first-in first-out queue of bytes for the fakes' driver buffers: appends
// at the back and takes from the front in runs, not a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pellomar::test {

class ByteQueue {
public:
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void clear()
    {
        bytes_.clear();
        head_ = 0;
    }
    void append(const void* data, std::size_t n)
    {
        compact();
        bytes_.append(static_cast<const char*>(data), n);
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    // The first n bytes, without taking them.
    std::string_view front(std::size_t n) const
    {
        return std::string_view(bytes_).substr(head_, n < size() ? n : size());
    }
    // Takes up to n bytes into dest; returns how many.
    std::size_t take(std::uint8_t* dest, std::size_t n)
    {
        const std::string_view part = front(n);
        if (!part.empty())
            std::memcpy(dest, part.data(), part.size());
        drop(part.size());
        return part.size();
    }
    // Forgets the first n bytes.
    void drop(std::size_t n)
    {
        head_ += n < size() ? n : size();
        if (head_ == bytes_.size())
            clear();
    }

private:
    // Taken bytes are dropped from storage once they are most of it.
    void compact()
    {
        if (head_ > 0 && head_ >= bytes_.size() / 2) {
            bytes_.erase(0, head_);
            head_ = 0;
        }
    }

    std::string bytes_;
    std::size_t head_ = 0;
};

} // namespace pellomar::test
