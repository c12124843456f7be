#include "TestBus.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace quillmar::ui::tests {

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kPowerService = QStringLiteral("net.hadess.PowerProfiles");
const QString kPowerPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

bool waitFor(const std::function<bool()>& condition)
{
    // The limit is 60 000 ms. Events are processed between checks, so queued D-Bus traffic can
    // arrive.
    return QTest::qWaitFor(condition, 60000);
}

QVariant variant(const QVariant& inner)
{
    return QVariant::fromValue(QDBusVariant(inner));
}

TestBus::TestBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(10000))
        return;
    // The output may come in pieces, so this waits for a whole line. Every early return leaves
    // m_address empty, which isRunning reports as false.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000))
            return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

TestBus::~TestBus()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

QDBusConnection TestBus::connect(const QString& name)
{
    // QtDBus keeps connections by name and hands back the existing one for a name in use; the UUID
    // keeps two calls with the same name apart.
    const QString unique = name + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

StandInPortal::StandInPortal(QDBusConnection connection) : m_connection(std::move(connection))
{
    // The object comes before the service name, so a client that reacts to the name finds the
    // object in place.
    m_connection.registerVirtualObject(kPortalPath, this);
    m_connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

StandInPortal::~StandInPortal()
{
    m_connection.unregisterObject(kPortalPath);
}

void StandInPortal::setValue(const QString& nameSpace, const QString& key, const QVariant& value)
{
    m_values.insert(nameSpace + u'\n' + key, value);
}

void StandInPortal::emitChanged(const QString& nameSpace, const QString& key, const QVariant& value)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"));
    signal << nameSpace << key << variant(value);
    m_connection.send(signal);
}

QString StandInPortal::introspect(const QString&) const
{
    return {};
}

bool StandInPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != kPortalSettings || message.member() != u"Read" || message.arguments().size() != 2)
        return false;
    // Counted before the lookup, so a Read of an unknown setting counts too.
    ++m_reads;
    const QString key = message.arguments()[0].toString() + u'\n' + message.arguments()[1].toString();
    const QDBusMessage reply = m_values.contains(key)
                                   ? message.createReply(variant(m_values.value(key)))
                                   : message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                              QStringLiteral("Requested setting not found"));
    if (m_delay <= 0) {
        connection.send(reply);
        return true;
    }
    message.setDelayedReply(true);
    QDBusConnection sender = connection;
    QTimer::singleShot(m_delay, [sender, reply]() mutable { sender.send(reply); });
    return true;
}

StandInPowerProfiles::StandInPowerProfiles(QDBusConnection connection, QString profile)
    : m_connection(std::move(connection)), m_profile(std::move(profile))
{
    m_connection.registerVirtualObject(kPowerPath, this);
    m_connection.registerService(kPowerService);
}

StandInPowerProfiles::~StandInPowerProfiles()
{
    m_connection.unregisterObject(kPowerPath);
}

void StandInPowerProfiles::setProfile(const QString& profile)
{
    // Stored before the signal goes out, so a Get sent in answer to it returns the new profile.
    m_profile = profile;
    QDBusMessage signal = QDBusMessage::createSignal(kPowerPath, kProperties, QStringLiteral("PropertiesChanged"));
    signal << kPowerService << QVariantMap{{QStringLiteral("ActiveProfile"), profile}} << QStringList();
    m_connection.send(signal);
}

QString StandInPowerProfiles::introspect(const QString&) const
{
    return {};
}

bool StandInPowerProfiles::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != kProperties || message.member() != u"Get")
        return false;
    connection.send(message.createReply(variant(m_profile)));
    return true;
}

} // namespace quillmar::ui::tests
