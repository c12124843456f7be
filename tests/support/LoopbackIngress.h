#pragma once
// What the tests of a loopback bearer-token server share, whatever its routes: real listeners
// holding ports as other programs would, a fixture with the server's home, defaults, keyring
// service and candidate ports (and the step of a server listening with its token known), the
// table of port trials (a stored port and taken ones against the port bound, the ports logged
// as passed over and the port stored), and the check that a minted token is reused by the next
// server. The server is any type with `start`, `boundPort`, `storedToken` and `ensureToken` as
// the ingress servers have them. Header-only: for tests that link QCoro, the models and a
// private keyring.

#include "LogCapture.h"
#include "LoopbackPort.h"
#include "PrivateKeyring.h"
#include "TaskWait.h"

#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillmar::tests {

// A real listener holding a loopback port, as another program would.
inline std::unique_ptr<QTcpServer> holdLoopbackPort(quint16 port)
{
    auto server = std::make_unique<QTcpServer>();
    EXPECT_TRUE(server->listen(QHostAddress::LocalHost, port)) << "could not hold port " << port;
    return server;
}

// A server's start as a test awaits it.
template <class Server>
std::optional<quint16> startLoopbackServer(Server& server)
{
    return runWithin(server.start(), std::chrono::seconds(20));
}

// The home, defaults, keyring service (`servicePrefix` and a number of this run's own) and four
// candidate ports of one test, with the server it makes.
template <class Server>
class LoopbackIngressTest : public PrivateKeyringTest {
protected:
    explicit LoopbackIngressTest(QString servicePrefix) : m_servicePrefix(std::move(servicePrefix)) {}

    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath(QStringLiteral("defaults.ini")));
        static std::atomic<int> serial = 0;
        m_service = m_servicePrefix + QString::number(++serial);
        m_candidates = freeLoopbackPorts(4);
    }

    // The server goes before the test's own members it was made with (its clock, its
    // callbacks' state), which end before this base's.
    void TearDown() override { m_server.reset(); }

    // The server on this test's defaults, service and candidates.
    virtual std::unique_ptr<Server> makeServer() = 0;
    std::function<std::unique_ptr<Server>()> serverMaker()
    {
        return [this] { return makeServer(); };
    }

    std::optional<quint16> start(Server& server) { return startLoopbackServer(server); }

    // A server listening with its token known.
    void startServer()
    {
        m_server = makeServer();
        const auto port = start(*m_server);
        ASSERT_TRUE(port);
        m_port = *port;
        const auto token = runWithin(m_server->storedToken(), std::chrono::seconds(20));
        ASSERT_TRUE(token);
        m_token = *token;
    }

    QByteArray bearer() const { return "Bearer " + m_token.toUtf8(); }

    QTemporaryDir m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    QString m_service;
    std::vector<quint16> m_candidates;
    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
    QString m_token;

private:
    QString m_servicePrefix;
};

// One start against a stored port and ports held by others: the port bound (none when every
// candidate is taken) and the ports logged as unavailable, in the order tried.
struct PortTrial {
    const char* name;
    std::optional<qint64> stored;
    std::vector<quint16> taken;
    std::optional<quint16> bound;
    QStringList unavailable;
};

template <class Server>
struct PortTrials {
    std::function<std::unique_ptr<Server>()> makeServer;
    UserDefaults* defaults = nullptr;
    // The defaults key the bound port is stored under.
    QString key;
    // The server's log category and the start of its line naming a port passed over (the port
    // is that line's fourth word).
    const char* category = nullptr;
    QString unavailableLine;
    std::function<void()> beforeEach = [] {};
    // What else a bound server or one left closed shows, with the lines of its start.
    std::function<void(Server& server, quint16 bound, const LogCapture& log)> whenBound;
    std::function<void(Server& server, const LogCapture& log)> whenClosed;
};

// Each trial on a fresh server: the port bound is the one expected, the ports passed over are
// logged, and a bound port is stored.
template <class Server>
void runPortTrials(const PortTrials<Server>& trials, std::span<const PortTrial> cases)
{
    for (const PortTrial& example : cases) {
        SCOPED_TRACE(example.name);
        trials.beforeEach();
        if (example.stored)
            trials.defaults->setInt(trials.key, *example.stored);
        else
            trials.defaults->remove(trials.key);
        std::vector<std::unique_ptr<QTcpServer>> holders;
        for (const quint16 port : example.taken)
            holders.push_back(holdLoopbackPort(port));
        LogCapture log(trials.category);
        auto server = trials.makeServer();
        EXPECT_EQ(startLoopbackServer(*server), example.bound);
        EXPECT_EQ(server->boundPort(), example.bound);
        QStringList unavailable;
        for (const QString& line : log.lines) {
            if (line.startsWith(trials.unavailableLine))
                unavailable.append(line.section(u' ', 3, 3));
        }
        EXPECT_EQ(unavailable, example.unavailable);
        if (example.bound) {
            EXPECT_EQ(trials.defaults->intValue(trials.key, 0), *example.bound);
            trials.whenBound(*server, *example.bound, log);
        } else {
            trials.whenClosed(*server, log);
        }
    }
}

// The next server after the one that minted its token, listening.
template <class Server>
struct ReusedToken {
    std::unique_ptr<Server> server;
    quint16 port = 0;
    QString token;
};

// A first server, with no token stored, mints one of 43 URL-safe characters as it starts; it
// is ended (`end` first, when given) and the next one made starts with the same token.
template <class Server>
void expectMintedTokenReused(const std::function<std::unique_ptr<Server>()>& makeServer, ReusedToken<Server>& next,
                             const std::function<void(Server&)>& end = {})
{
    auto first = makeServer();
    EXPECT_EQ(runWithin(first->storedToken(), std::chrono::seconds(20)), std::nullopt);
    ASSERT_TRUE(startLoopbackServer(*first));
    const auto token = runWithin(first->storedToken(), std::chrono::seconds(20));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 43);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(*token).hasMatch())
        << token->toStdString();
    if (end)
        end(*first);
    first.reset();

    next.server = makeServer();
    const auto port = startLoopbackServer(*next.server);
    ASSERT_TRUE(port);
    next.port = *port;
    next.token = *token;
    EXPECT_EQ(runWithin(next.server->ensureToken(), std::chrono::seconds(20)), token);
}

} // namespace quillmar::tests
