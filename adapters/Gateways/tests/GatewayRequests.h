#pragma once
// Raw requests for the gateways' tests and the reading of their denials.

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace quillmar::gateways::tests {

// A request with a Content-Length that matches its body; `tokenLine` empty sends none.
inline QByteArray rawRequest(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                             const QByteArray& tokenLine)
{
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!tokenLine.isEmpty())
        bytes += tokenLine + "\r\n";
    return bytes + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline QString reasonOf(const QJsonObject& reply)
{
    EXPECT_EQ(reply.value(QStringLiteral("decision")).toString(), QStringLiteral("deny"));
    return reply.value(QStringLiteral("reason")).toString();
}

inline void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Clients that each send one request and stay open, for requests a gateway holds.
struct OpenClients {
    std::vector<std::unique_ptr<testing::RawHttpClient>> clients;

    testing::RawHttpClient& send(quint16 port, const QByteArray& bytes)
    {
        clients.push_back(std::make_unique<testing::RawHttpClient>(port));
        clients.back()->write(bytes);
        return *clients.back();
    }
    // Waits until every client has its reply and the server has closed.
    [[nodiscard]] bool allAnswered() const
    {
        return testing::waitUntil([&] {
            for (const auto& client : clients) {
                if (!client->serverClosed())
                    return false;
            }
            return true;
        });
    }
};

} // namespace quillmar::gateways::tests
