// The box network on real Podman: a box reaches a server on this computer's loopback at
// "host.docker.internal", and nothing beyond this computer, with no name server.

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace box_network_tests {

class BoxNetworkTest : public quillmar::sandboxtest::CurlBoxFixture {
protected:
    // The output of a shell line run to its end in a box of the curl image, the container
    // removed afterwards.
    QString inBox(const char* suffix, const QString& line)
    {
        const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                                process::CommandRunner::live());
        ContainerRunSpec spec;
        spec.image = curlImage();
        spec.name = m_run + u'-' + QLatin1String(suffix);
        spec.command = {u"/bin/sh"_s, u"-c"_s, line};
        spec.network = ContainerNetwork::box;
        QString output;
        try {
            output = tests::awaitWithin(provider.sandbox.run(spec), 90s);
        } catch (const std::exception& error) {
            ADD_FAILURE() << suffix << ": " << error.what();
        }
        podmanSettled({u"rm"_s, u"--force"_s, spec.name});
        return output;
    }
};

TEST_F(BoxNetworkTest, ABoxReachesThisComputersLoopbackAndNothingBeyond)
{
    quillmar::testing::ScriptedHttpServer server;
    const quint16 port = server.start();
    server.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    const QString reached = inBox("loopback", u"curl -sS --max-time 20 http://host.docker.internal:"_s
                                                  + QString::number(port) + u"/ping"_s);
    EXPECT_EQ(reached, u"pong"_s);
    EXPECT_EQ(server.requests().size(), 1);

    // A documentation address stands for the world beyond: refused at once (exit 7), never
    // left to time out (exit 28). No name server is set up.
    QElapsedTimer clock;
    clock.start();
    const QString beyond = inBox("beyond", u"curl -sS --max-time 20 http://203.0.113.1/ >/dev/null 2>&1; echo \"curl $?\"; "
                                           "test -e /etc/resolv.conf && echo resolv.conf || echo no resolv.conf"_s);
    EXPECT_EQ(beyond, u"curl 7\nno resolv.conf"_s);
    EXPECT_LT(clock.elapsed(), 15000);
}

// Held to the ports it is given, a box reaches those of this computer's loopback and no other,
// refused at once; started again after it stopped, it is held to them again.
TEST_F(BoxNetworkTest, AConfinedBoxReachesOnlyItsPortsOfTheLoopbackAlsoWhenStartedAgain)
{
    quillmar::testing::ScriptedHttpServer allowed;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 allowedPort = allowed.start();
    const quint16 otherPort = other.start();
    allowed.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    const QString out = m_work.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                            process::CommandRunner::live());
    ContainerRunSpec spec;
    spec.image = curlImage();
    spec.name = m_run + u"-confined"_s;
    const QString curl = u"curl -sS --max-time 20 http://host.docker.internal:"_s;
    spec.command = {u"/bin/sh"_s, u"-c"_s,
                    curl + QString::number(allowedPort) + u"/ping >> /out/log; echo >> /out/log; "_s + curl
                        + QString::number(otherPort) + u"/ping >/dev/null 2>&1; echo \"other $?\" >> /out/log"_s};
    spec.detached = true;
    spec.mounts = {out + u":/out"_s};
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{allowedPort};
    const auto finished = [&](int runs) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60'000) {
            QFile log(out + u"/log"_s);
            if (log.open(QIODevice::ReadOnly) && log.readAll().count("other") >= runs)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        return false;
    };
    try {
        (void)tests::awaitWithin(provider.sandbox.run(spec), 90s);
        EXPECT_TRUE(finished(1));
        // Once it has stopped, a start makes its network anew, and holds it again.
        QElapsedTimer stopped;
        stopped.start();
        while (tests::awaitWithin(provider.sandbox.state(spec.name), 30s) == ContainerLifecycleState::running
               && stopped.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        const auto startAgain = [&]() -> QCoro::Task<bool> {
            co_await provider.sandbox.start(spec.name);
            co_return true;
        };
        EXPECT_TRUE(tests::awaitWithin(startAgain(), 90s));
        EXPECT_TRUE(finished(2));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    podmanSettled({u"rm"_s, u"--force"_s, spec.name});
    QFile log(out + u"/log"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), u"pong\nother 7\npong\nother 7\n"_s);
    EXPECT_EQ(allowed.requests().size(), 2);
    EXPECT_TRUE(other.requests().isEmpty());
}

} // namespace box_network_tests
