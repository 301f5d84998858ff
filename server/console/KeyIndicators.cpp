/*
 * Reads the lock lamps through a private X connection that the constructor opens and the
 * destructor closes. The constructor also turns the three indicator names into bit masks, so Read
 * needs one state request and three bit tests. When built without XKB, or run on a Qt platform
 * other than xcb, no display is opened: Available gives false and Read reports every lock as off.
 */
#include "server/console/KeyIndicators.h"

#include <QGuiApplication>

#if defined(VEMOR_HAVE_XKB)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace server::console {

struct CKeyIndicators::Impl {
#if defined(VEMOR_HAVE_XKB)
    Display* display = nullptr;
    // The indicators by name: their bit positions differ between keymaps.
    unsigned capsMask = 0, numMask = 0, scrollMask = 0;

    unsigned MaskOf(const char* name) {
        // True asks for existing atoms only. A name nobody has interned gives None, so no
        // indicator can bear it.
        Atom atom = XInternAtom(display, name, True);
        if (atom == None) {
            return 0;
        }
        int index = -1;
        // Only bits 0 to 31 fit the mask: index 2 gives 1u << 2, which is 4. The zero returned
        // otherwise tells the constructor to use its default bit.
        if (!XkbGetNamedIndicator(display, atom, &index, nullptr, nullptr, nullptr) || index < 0 ||
            index > 31) {
            return 0;
        }
        return 1u << index;
    }
#endif
};

CKeyIndicators::CKeyIndicators() : m_pImpl(new Impl) {
#if defined(VEMOR_HAVE_XKB)
    // A connection of our own: it only ever asks for indicator states.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        m_pImpl->display = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
        if (m_pImpl->display != nullptr) {
            m_pImpl->capsMask = m_pImpl->MaskOf("Caps Lock");
            m_pImpl->numMask = m_pImpl->MaskOf("Num Lock");
            m_pImpl->scrollMask = m_pImpl->MaskOf("Scroll Lock");
            // The usual layout, for keymaps that do not name their indicators.
            if (m_pImpl->capsMask == 0) {
                m_pImpl->capsMask = 1u << 0;
            }
            if (m_pImpl->numMask == 0) {
                m_pImpl->numMask = 1u << 1;
            }
            if (m_pImpl->scrollMask == 0) {
                m_pImpl->scrollMask = 1u << 2;
            }
        }
    }
#endif
}

CKeyIndicators::~CKeyIndicators() {
#if defined(VEMOR_HAVE_XKB)
    if (m_pImpl->display != nullptr) {
        XCloseDisplay(m_pImpl->display);
    }
#endif
    delete m_pImpl;
}

bool CKeyIndicators::Available() const {
#if defined(VEMOR_HAVE_XKB)
    return m_pImpl->display != nullptr;
#else
    return false;
#endif
}

LockKeyState CKeyIndicators::Read() {
    LockKeyState s;
#if defined(VEMOR_HAVE_XKB)
    if (m_pImpl->display != nullptr) {
        unsigned state = 0;
        // When the request fails, s keeps its defaults and all three locks read as off.
        if (XkbGetIndicatorState(m_pImpl->display, XkbUseCoreKbd, &state) == Success) {
            s.caps = (state & m_pImpl->capsMask) != 0;
            s.num = (state & m_pImpl->numMask) != 0;
            s.scroll = (state & m_pImpl->scrollMask) != 0;
        }
    }
#endif
    return s;
}

}  // namespace server::console
