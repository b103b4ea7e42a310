// The unit's end of a pseudo-terminal (POSIX). The slave is kept open here as
// well, so the pty does not hang up while the tool closes and reopens it.
#pragma once

#include <string>

namespace pellomar::unit {

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens a fresh pty in raw mode; on failure returns false with a reason.
    bool open(std::string* error);
    void close();
    // Lets go of the slave kept open here: once the tool has the device
    // open, the master then reads the end when the tool closes it.
    void releaseSlave();
    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A symbolic link `link` to `target` (a pty's slave path): a fresh link under
// a temporary name, renamed over the old one; anything at `link` that is
// not a symbolic link is left alone and refused. False with a reason.
bool MakeLinkTo(const std::string& link, const std::string& target, std::string* error);
// Removes `link` if it still leads to `target` (or `target` is empty):
// a link that someone else has pointed elsewhere meanwhile stays.
void RemoveLinkTo(const std::string& link, const std::string& target);

} // namespace pellomar::unit
