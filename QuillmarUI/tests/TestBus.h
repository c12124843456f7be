#pragma once
// A private D-Bus daemon for one test, and stand-ins registered on it under the real names,
// paths and interfaces of the desktop portal's settings and of power-profiles-daemon (neither
// can run without a desktop back end or the hardware). The daemon stops with the fixture.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace quillmar::ui::tests {

class TestBus {
public:
    TestBus();
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }
    // A new connection to the daemon under a name of its own.
    [[nodiscard]] QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// "org.freedesktop.portal.Desktop" answering "Read" from a table of values.
class StandInPortal final : public QDBusVirtualObject {
public:
    explicit StandInPortal(QDBusConnection connection);
    ~StandInPortal() override;

    // The value "Read" answers for the setting; the reply wraps it in one more variant.
    void setValue(const QString& nameSpace, const QString& key, const QVariant& value);
    // Answers are sent this long after the call.
    void setDelay(int milliseconds) { m_delay = milliseconds; }
    void emitChanged(const QString& nameSpace, const QString& key, const QVariant& value);
    [[nodiscard]] int readCount() const { return m_reads; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection m_connection;
    QHash<QString, QVariant> m_values;
    int m_delay = 0;
    int m_reads = 0;
};

// "net.hadess.PowerProfiles" with its "ActiveProfile" property.
class StandInPowerProfiles final : public QDBusVirtualObject {
public:
    StandInPowerProfiles(QDBusConnection connection, QString profile);
    ~StandInPowerProfiles() override;

    // Changes the profile and announces it through "PropertiesChanged".
    void setProfile(const QString& profile);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection m_connection;
    QString m_profile;
};

// Runs the event loop until the condition holds, at most ten seconds; whether it held.
[[nodiscard]] bool waitFor(const std::function<bool()>& condition);

// A wrapper that marshals as a D-Bus variant.
[[nodiscard]] QVariant variant(const QVariant& inner);

} // namespace quillmar::ui::tests
