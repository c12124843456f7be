// The egress proxy as a box's only way out, on real Podman: curl in a box on the box network,
// given the proxy variables a boxed worker gets, reaches a loopback server named
// "allowed.test" by a plain GET and through a CONNECT tunnel, is refused "refused.test", and
// without credentials gets 407; the audit events name the worker. A model server on this
// computer's loopback, granted to the worker under the proxy's name for it, answers a POST.

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Egress/EgressResolver.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace egress_box_tests {

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using egressproxy::EgressProxy;

class TestNames final : public egressproxy::EgressResolver {
public:
    QStringList resolve(const QString& host) override
    {
        if (host == u"allowed.test"_s || host == u"refused.test"_s)
            return {u"127.0.0.1"_s};
        return {};
    }
};

using EgressProxyBox = quillmar::sandboxtest::CurlBoxFixture;

TEST_F(EgressProxyBox, CurlInABoxGoesOutThroughTheProxyOnly)
{
    quillmar::testing::ScriptedHttpServer server;
    const quint16 serverPort = server.start();
    server.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    server.script("POST", "/v1/messages", quillmar::testing::ScriptedReply::text(200, "answered"));

    EgressProxy::Options options;
    options.resolver = std::make_shared<TestNames>();
    EgressProxy proxy(options);
    QMutex mutex;
    QList<EgressProxy::AuditEvent> events;
    proxy.setOnAudit([&](const EgressProxy::AuditEvent& event) {
        QMutexLocker lock(&mutex);
        events.append(event);
    });
    const quint16 proxyPort = proxy.start(u"127.0.0.1"_s);
    const QString token = u"a3bb189e-8bf9-3888-9912-ace4e6543002"_s;
    egress::EgressPolicy policy;
    policy.allowedHosts = {u"allowed.test"_s};
    policy.denyPrivateNetworks = true;
    // The test's upstream listens on this computer's loopback.
    policy.privateNetworkAllowedHosts = {u"allowed.test"_s};
    EgressProxy::Registration registration{u"boxed"_s, policy, {serverPort}};
    // Not among the allowed hosts: the grant alone lets it through.
    registration.pinned = {{u"models.quillmar.internal"_s, serverPort, u"127.0.0.1"_s}};
    proxy.registerToken(token, registration);

    // The variables in the form a boxed worker gets them.
    const QString proxyURL = u"http://quillmar:"_s + token + u"@host.docker.internal:"_s + QString::number(proxyPort);
    const QString noProxy = u"127.0.0.1,localhost,127.0.0.1,host.docker.internal"_s;
    const QString port = QString::number(serverPort);
    const QString bare = u"http://host.docker.internal:"_s + QString::number(proxyPort);
    const QString line = u"curl -sS --max-time 20 http://allowed.test:"_s + port + u"/ping; echo; "
                         u"curl -sS --max-time 20 --proxytunnel http://allowed.test:"_s + port + u"/ping; echo; "
                         u"curl -sS --max-time 20 -w ' %{http_code}' http://refused.test:"_s + port + u"/ping; echo; "
                         u"curl -sS --max-time 20 -w ' %{http_code}' -x "_s + bare + u" http://allowed.test:"_s + port
                         + u"/ping; echo; curl -sS --max-time 20 -d '{}' http://models.quillmar.internal:"_s + port
                         + u"/v1/messages"_s;

    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                            process::CommandRunner::live());
    ContainerRunSpec spec;
    spec.image = curlImage();
    spec.name = m_run + u"-egress"_s;
    spec.command = {u"/bin/sh"_s, u"-c"_s, line};
    spec.network = ContainerNetwork::box;
    spec.environment = {{u"HTTP_PROXY"_s, proxyURL}, {u"HTTPS_PROXY"_s, proxyURL}, {u"http_proxy"_s, proxyURL},
                        {u"https_proxy"_s, proxyURL}, {u"NO_PROXY"_s, noProxy},   {u"no_proxy"_s, noProxy}};
    QString output;
    try {
        output = tests::awaitWithin(provider.sandbox.run(spec), 90s);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    podmanSettled({u"rm"_s, u"--force"_s, spec.name});

    EXPECT_EQ(output, u"pong\npong\nQuillmar's egress proxy refused this request: host not on allowlist 403\n"
                      u"Quillmar's egress proxy refused this request: no proxy credentials offered 407\nanswered"_s);
    EXPECT_EQ(server.requests().size(), 3);
    QMutexLocker lock(&mutex);
    QStringList seen;
    for (const EgressProxy::AuditEvent& event : events)
        seen.append(event.workerName + u' ' + event.host + u' ' + event.reason);
    EXPECT_EQ(seen, (QStringList{u"boxed allowed.test ok"_s, u"boxed allowed.test ok"_s,
                                 u"boxed refused.test host not on allowlist"_s,
                                 u"unknown allowed.test no proxy credentials offered"_s,
                                 u"boxed models.quillmar.internal ok"_s}));
    EXPECT_FALSE(output.contains(token));
}

// An image build held to the proxy: its steps reach an allowed host through the proxy, a
// refused host fails the build and is named in the audit, and a step going around the proxy
// (to another port of this computer) is refused at once; no holder box is left behind.
TEST_F(EgressProxyBox, anImageBuildReachesTheNetworkThroughTheProxyAlone)
{
    quillmar::testing::ScriptedHttpServer server;
    const quint16 serverPort = server.start();
    server.script("GET", "/pkg", quillmar::testing::ScriptedReply::text(200, "package"));

    EgressProxy::Options options;
    options.resolver = std::make_shared<TestNames>();
    EgressProxy proxy(options);
    QMutex mutex;
    QStringList seen;
    proxy.setOnAudit([&](const EgressProxy::AuditEvent& event) {
        QMutexLocker lock(&mutex);
        seen.append(event.workerName + u' ' + event.host + u' ' + event.reason);
    });
    const quint16 proxyPort = proxy.start(u"127.0.0.1"_s);
    const QString token = u"5d7c0f7e-2b1a-4c55-9a77-0c2f1e4d9b31"_s;
    egress::EgressPolicy policy;
    policy.allowedHosts = {u"allowed.test"_s};
    policy.denyPrivateNetworks = true;
    policy.privateNetworkAllowedHosts = {u"allowed.test"_s};
    proxy.registerToken(token, EgressProxy::Registration{u"image build"_s, policy, {serverPort}});

    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                            process::CommandRunner::live());
    const QString port = QString::number(serverPort);
    const QString proxyURL = u"http://quillmar:"_s + token + u"@10.0.2.2:"_s + QString::number(proxyPort);
    struct Case {
        const char* name;
        QString step;
        bool builds;
        QStringList audited;
        int served;
    };
    const QList<Case> cases{
        {"allowed host", u"curl -sSf --max-time 20 -o /tmp/pkg http://allowed.test:"_s + port + u"/pkg && test \"$(cat /tmp/pkg)\" = package"_s,
         true, {u"image build allowed.test ok"_s}, 1},
        {"refused host", u"curl -sSf --max-time 20 http://refused.test:"_s + port + u"/pkg"_s, false,
         {u"image build refused.test host not on allowlist"_s}, 0},
        {"around the proxy", u"curl -sS --max-time 20 --noproxy '*' http://10.0.2.2:"_s + port + u"/pkg"_s, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QMutexLocker lock(&mutex);
            seen.clear();
        }
        const qsizetype servedBefore = server.requests().size();
        const QString context = m_work.filePath(u"build-"_s + QString::number(&c - cases.data()));
        ASSERT_TRUE(QDir().mkpath(context));
        QFile dockerfile(context + u"/Dockerfile"_s);
        ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
        dockerfile.write((u"FROM "_s + curlImage() + u"\nRUN "_s + c.step + u"\n"_s).toUtf8());
        dockerfile.close();
        const QString tag = m_image + u"-proxied"_s;
        std::optional<QString> failure;
        try {
            const auto built = [](QCoro::Task<> build) -> QCoro::Task<bool> {
                co_await std::move(build);
                co_return true;
            };
            tests::awaitWithin(built(provider.buildImageThroughProxy(tag, context, dockerfile.fileName(), 120,
                                                                     {{u"io.quillmar.test"_s, m_run}},
                                                                     ImageBuildProxy{proxyURL, m_run + u"-holder"_s, curlImage()})),
                               150s);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        EXPECT_EQ(!failure, c.builds) << failure.value_or(QString()).toStdString();
        if (failure) {
            // The failed step is the engine's last words, the proxy's credentials never.
            EXPECT_FALSE(failure->contains(token));
        }
        EXPECT_EQ(server.requests().size() - servedBefore, c.served);
        {
            QMutexLocker lock(&mutex);
            EXPECT_EQ(seen, c.audited);
        }
        // The holder went with the build.
        const auto [code, listed] = podmanOutput({u"ps"_s, u"--all"_s, u"--quiet"_s});
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(listed.trimmed().isEmpty()) << listed.toStdString();
        if (c.builds)
            podman({u"rmi"_s, u"--force"_s, tag}, 60000);
    }
}

} // namespace egress_box_tests
