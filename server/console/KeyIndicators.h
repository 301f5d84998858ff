// The lock-key states shown in the status bar's CAP, NUM and SCRL panes.
#pragma once

#include <functional>

namespace server::console {

struct LockKeyState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    bool operator==(const LockKeyState&) const = default;
};

// Reads the keyboard's lock indicators. On X11 this asks the X server's
// keyboard extension; elsewhere (offscreen, Wayland without X) the states are
// unknown and read as off.
class CKeyIndicators {
public:
    CKeyIndicators();
    ~CKeyIndicators();
    CKeyIndicators(const CKeyIndicators&) = delete;
    CKeyIndicators& operator=(const CKeyIndicators&) = delete;

    LockKeyState Read();
    // True when the states can be read at all on this display.
    bool Available() const;

private:
    struct Impl;
    Impl* m_pImpl;
};

}  // namespace server::console
