#pragma once
// What the tests of the VM service client and of the provider on it share: the failure a task
// ended with, and loopback base URLs (one on which nothing listens).

#include "TaskWait.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

#include <optional>

namespace quillmar::tests {

// The failure of type `E` that `task` ended with, or none when it succeeded.
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        runWithin(std::move(task));
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

inline QUrl loopbackBase(quint16 port, const char* tail = "")
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromUtf8(tail)));
}

// A loopback port on which nothing listens.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace quillmar::tests
