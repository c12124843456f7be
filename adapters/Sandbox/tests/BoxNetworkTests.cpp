// The box network on real Podman: a box reaches a server on this computer's loopback at
// "host.docker.internal", and nothing beyond this computer, with no name server.

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QElapsedTimer>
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

} // namespace box_network_tests
