#include "client/ui/DesktopNotifier.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include "client/core/Resource.h"

namespace client::ui {

namespace {

// How long a notification stays, in ms (-1 would leave it to the server).
constexpr int kNotificationTimeoutMs = 8000;

QDBusConnection SessionBusIfAny() {
    if (!CDesktopNotifier::SessionBusAddressKnown()) {
        return QDBusConnection(QStringLiteral("vemor-no-session-bus"));  // never connected
    }
    return QDBusConnection::sessionBus();
}

}  // namespace

CDesktopNotifier::CDesktopNotifier() : m_bus(SessionBusIfAny()) {}

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

bool CDesktopNotifier::SessionBusAddressKnown() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

bool CDesktopNotifier::Notify(const QString& summary, const QString& body) {
    if (!m_bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kNotificationsService), QString::fromLatin1(kNotificationsPath),
        QString::fromLatin1(kNotificationsService), QStringLiteral("Notify"));
    // The body is markup for some servers: plain text must stay plain.
    QString escaped = body.toHtmlEscaped();
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("VemorChat"));
    call << QString::fromLatin1(core::kAppTitle) << 0u << QStringLiteral("VemorChat") << summary << escaped
         << QStringList() << hints << kNotificationTimeoutMs;
    // Fire and forget: the reply (the notification's id, or an error such as
    // "no such service") is not waited for.
    call.setAutoStartService(true);
    m_bus.send(call);
    ++m_nSent;
    return true;
}

}  // namespace client::ui
