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

} // namespace egress_box_tests
