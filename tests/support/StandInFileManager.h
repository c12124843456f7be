#pragma once
// A stand-in file manager: "org.freedesktop.FileManager1" at its path on the connection it is
// given, recording each "ShowItems" call (the URIs and the startup id) and answering it, or,
// while `fails`, answering with an error. Its name is given up when it goes.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quillmar::deliverablesviews::tests {

class StandInFileManager final : public QDBusVirtualObject {
public:
    struct Call {
        QStringList uris;
        QString startupId;
    };
    QList<Call> calls;
    bool fails = false;

    explicit StandInFileManager(QDBusConnection connection) : m_connection(std::move(connection))
    {
        m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
        m_connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~StandInFileManager() override
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != u"org.freedesktop.FileManager1" || message.member() != u"ShowItems"
            || message.signature() != u"ass")
            return false;
        calls.append(Call{message.arguments()[0].toStringList(), message.arguments()[1].toString()});
        connection.send(fails ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                         QStringLiteral("cannot show"))
                              : message.createReply());
        return true;
    }

private:
    QDBusConnection m_connection;
};

} // namespace quillmar::deliverablesviews::tests
