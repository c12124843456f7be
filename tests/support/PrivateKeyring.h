#pragma once
// For tests that reach a Secret Service. Such a test runs either under scripts/with-keyring
// (a private bus and keyring in a temporary folder, named by QUILLMAR_KEYRING_DIR) or with no
// session bus at all; its fixture refuses to run anywhere else, so a test started by hand on
// a desktop never writes into the user's own keyring. Executables that include this header
// link Qt6::DBus.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace quillmar::tests {

// Cases that need the private keyring of scripts/with-keyring.
class PrivateKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
    }
};

// Cases that check what happens when no Secret Service can be reached at all.
class NoSessionBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsSet("DISPLAY"))
            GTEST_FAIL() << "this test must run without a session bus (DBUS_SESSION_BUS_ADDRESS and DISPLAY unset)";
    }
};

// The files under `folder` whose bytes contain `needle`.
inline QStringList filesContaining(const QString& folder, const QByteArray& needle)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

// A secret as the Secret Service carries it on the bus.
struct SecretServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& out, const SecretServiceSecret& secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

inline const QDBusArgument& operator>>(const QDBusArgument& in, SecretServiceSecret& secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

} // namespace quillmar::tests

Q_DECLARE_METATYPE(quillmar::tests::SecretServiceSecret)

namespace quillmar::tests {

// Locks and unlocks the login keyring of scripts/with-keyring, whose password is one line
// break, without the prompt a desktop would show.
class PrivateKeyringControl {
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.secrets");
    static inline const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
    static inline const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

    // An empty text on success, else the bus's error.
    [[nodiscard]] static QString lockLogin()
    {
        QDBusInterface service(kService, kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
        const QDBusMessage reply = service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLogin)}));
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    [[nodiscard]] static QString unlockLogin()
    {
        qDBusRegisterMetaType<SecretServiceSecret>();
        QDBusInterface service(kService, kRoot, QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
        const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                 QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() == QDBusMessage::ErrorMessage || opened.arguments().size() != 2)
            return QStringLiteral("OpenSession: ") + opened.errorMessage();
        const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
        QDBusInterface internal(kService, kRoot, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                QDBusConnection::sessionBus());
        const SecretServiceSecret password{session, {}, QByteArrayLiteral("\n"), QStringLiteral("text/plain")};
        const QDBusMessage reply = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                                 QVariant::fromValue(QDBusObjectPath(kLogin)), QVariant::fromValue(password));
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    [[nodiscard]] static bool loginIsLocked()
    {
        QDBusInterface collection(kService, kLogin, QStringLiteral("org.freedesktop.Secret.Collection"), QDBusConnection::sessionBus());
        return collection.property("Locked").toBool();
    }
};

} // namespace quillmar::tests
