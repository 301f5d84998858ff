// Desktop notifications through the freedesktop notification service on the
// session bus. Every call is asynchronous and its answer, an error included,
// is dropped: without a session bus or a notification service nothing
// happens, and nothing ever waits.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace client::ui {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

class CDesktopNotifier {
public:
    // The user's session bus, when there is one to reach (no bus is started
    // for it).
    CDesktopNotifier();
    // A given connection (tests use a private bus).
    explicit CDesktopNotifier(const QDBusConnection& bus);

    // Shows `summary` with `body`; false when no bus is connected.
    bool Notify(const QString& summary, const QString& body);
    // Notifications sent so far.
    int Sent() const { return m_nSent; }

    // Whether a session bus address is known: without one the bus library
    // would try to start a bus of its own, which may block.
    static bool SessionBusAddressKnown();

private:
    QDBusConnection m_bus;
    int m_nSent = 0;
};

}  // namespace client::ui
