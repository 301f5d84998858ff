// A D-Bus session bus of the test's own (dbus-daemon with a configuration in
// a temporary folder) and a stand-in for the desktop's notification service
// that records what it is asked to show.
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

namespace client::test {

// The daemon runs as a child process, with its configuration and its socket in the temporary
// folder. The destructor stops it before the members go, so the folder is removed only after the
// daemon has ended.
class CPrivateSessionBus {
public:
    ~CPrivateSessionBus() { Stop(); }
    // Starts the daemon; the bus's address, empty on failure.
    QString Start() {
        if (!m_dir.isValid()) {
            return {};
        }
        const QString config = m_dir.filePath("session.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            return {};
        }
        // The one placeholder takes the folder's path, in which the daemon makes a socket with a
        // name of its own choosing. The policy lets any client own any name, which Register needs.
        f.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                        "eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(m_dir.path())
                    .toUtf8());
        // Closing writes out what is still buffered, so the daemon reads a complete configuration.
        f.close();
        // Without forking the daemon stays this object's child, which Stop can end; the address
        // goes to standard output, where it is read below.
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 5000)) {
            return {};
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return m_address;
    }
    // Does nothing when no daemon is running, so calling it again, or after a failed Start, does
    // no harm. The address is kept.
    void Stop() {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(3000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(3000);
            }
        }
    }
    QString Address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// org.freedesktop.Notifications as far as a client uses it.
class CFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
        QVariantMap hints;
        int timeout = 0;
    };
    std::vector<Shown> shown;

    // Registers the service on its own connection to `address`.
    bool Register(const QString& address) {
        // The connection has a name of its own, apart from the process's default session
        // connection; Unregister must use the same name.
        m_bus = QDBusConnection::connectToBus(address, "vemor-fake-notifications");
        // The slots are exported, so the signature of Notify is what callers on the bus see.
        return m_bus.isConnected() && m_bus.registerService("org.freedesktop.Notifications") &&
               m_bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots);
    }
    void Unregister() {
        m_bus.unregisterObject("/org/freedesktop/Notifications");
        m_bus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("vemor-fake-notifications");
    }

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        // A replacing notification is recorded as a new entry too. The id returned is the new
        // count, so the first is 1 and none is 0.
        shown.push_back({app, summary, body, hints, timeout});
        return static_cast<uint>(shown.size());
    }

private:
    QDBusConnection m_bus{QString()};
};

}  // namespace client::test
