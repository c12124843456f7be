#pragma once
// What the tests of the native starts share: recording gateways, remote boots and Hermes
// homes, a catalog mirror of given solutions, a runtime whose HOME, PATH and host
// environment are the test's own, and the agent programs' runs against the scripted server.

#include "AttachFixture.h"
#include "LocalWorkerFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/tests/agents/AgentRun.h"

#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Catalog/AgentCatalog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace quillmar::runtime::tests {

using quillmar::tests::runWithin;
using quillmar::testing::AgentProgram;

inline constexpr std::chrono::seconds kStartLimit{90};

inline QString chatText(const ChatMessage& message)
{
    if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
        return text->text;
    return {};
}

class RecordingHermesHome final : public IHermesHome {
public:
    explicit RecordingHermesHome(CallLog log, QString profiles) : log(std::move(log)), profiles(std::move(profiles)) {}
    QString soul(const QString& name, const QString& persona, const QMap<QString, QString>&) override
    {
        log->append(u"soul " + name + u" | " + persona);
        return u"You are " + name + u'.';
    }
    std::optional<QString> prepareProfile(const QString& source, const QString&, const QString& soul,
                                          const std::optional<QString>& modelURL,
                                          const std::optional<QString>&) override
    {
        log->append(u"prepareProfile " + source + u" | " + soul + u" | " + modelURL.value_or(QStringLiteral("-")));
        return profiles + u'/' + source;
    }
    CallLog log;
    QString profiles;
};

// Ids of live processes whose working folder is `folder` and whose environment holds
// `marker` as a whole entry.
inline QList<qint64> processesIn(const QString& folder, const QByteArray& marker)
{
    QList<qint64> found;
    for (const qint64 pid : quillmar::tests::processesMarkedWith(marker)) {
        if (QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath() == QFileInfo(folder).canonicalFilePath())
            found.append(pid);
    }
    return found;
}

inline QList<QByteArray> environmentOf(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return {};
    return environ.readAll().split('\0');
}

inline bool holdsVariable(const QList<QByteArray>& environment, const QByteArray& name)
{
    return std::any_of(environment.cbegin(), environment.cend(),
                       [&](const QByteArray& entry) { return entry.startsWith(QByteArray(name).append('=')); });
}

struct NativeStartsFixture : AttachFixture {
    std::shared_ptr<RecordingGateways> gateways = std::make_shared<RecordingGateways>(calls);
    std::shared_ptr<RecordingRemoteBoots> boots = std::make_shared<RecordingRemoteBoots>(calls);
    std::shared_ptr<RecordingHermesHome> hermes =
        std::make_shared<RecordingHermesHome>(calls, folder.filePath(QStringLiteral("hermes-profiles")));
    std::shared_ptr<FakeCatalogMirrorFactory> mirrors = std::make_shared<FakeCatalogMirrorFactory>();
    quillmar::tests::EnvironmentOverride variables;
    quillmar::tests::ScriptFolder scripts;

    NativeStartsFixture()
    {
        auto attachSetup = adjustEnvironment;
        adjustEnvironment = [this, attachSetup](Environment& environment) {
            attachSetup(environment);
            environment.gateways = gateways;
            environment.remoteBoots = boots;
            environment.hermesHome = hermes;
            environment.catalogMirrors = mirrors;
            // This process's variables as they are when read; no login shell is run.
            adapters::HostEnvironment::Setup host;
            host.processEnvironment = [] {
                adapters::Environment current = adapters::HostEnvironment::processEnvironment();
                current.remove(QStringLiteral("SHELL"));
                return current;
            };
            environment.hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host));
        };
        // A home of this test's own, with a git identity.
        const QString home = folder.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        quillmar::tests::writeFile(home + u"/.gitconfig", "[user]\n\tname = Test Person\n\temail = person@example.invalid\n");
        variables.set("HOME", home);
        variables.set("NPM_CONFIG_PREFIX", std::nullopt);
        variables.set("PATH", scripts.filePath(QStringLiteral("path")) + QStringLiteral(":/usr/bin:/bin"));
    }

    NativeStarts& starts() const { return hub->nativeStarts(); }

    // The agent program's folder on the search path, and the run's variables in this
    // process's environment, which every agent process inherits.
    void useAgentRun(const quillmar::testing::AgentRun& run, AgentProgram program)
    {
        const QProcessEnvironment environment = run.environment();
        for (const QString& name : environment.keys()) {
            if (name == u"PATH" || name == u"HOME")
                continue;
            if (qEnvironmentVariable(name.toUtf8().constData()) != environment.value(name))
                variables.set(name.toUtf8().constData(), environment.value(name));
        }
        // claude-agent-acp refuses to run its agent as root outside a sandbox.
        variables.set("IS_SANDBOX", QStringLiteral("1"));
        const QString programs = QFileInfo(quillmar::testing::agentProgramPath(program)).absolutePath();
        variables.set("PATH", scripts.filePath(QStringLiteral("path")) + u':' + programs + QStringLiteral(":/usr/bin:/bin"));
    }

    std::optional<Worker> listedWorker(const QString& name) const
    {
        for (const Worker& worker : hub->directory().workers()) {
            if (worker.name == name)
                return worker;
        }
        return std::nullopt;
    }

    bool turnEnded(const WorkerID& worker)
    {
        return waitUntil([&] { return storedKinds(worker).contains(QStringLiteral("finishedTask")); }, 90000);
    }

    bool chatArrived(const QString& text)
    {
        return waitUntil([&] {
            return std::any_of(messaging->recorded.cbegin(), messaging->recorded.cend(),
                               [&](const ChatMessage& message) { return chatText(message) == text; });
        }, 30000);
    }

    std::shared_ptr<IAgentAdapter> attached(const WorkerID& worker) const
    {
        return hub->fleet().adapters().value(worker).adapter;
    }

    std::optional<QString> statusLine() const { return hub->status().statusMessage(); }
};

class NativeStartsTest : public ::testing::Test, protected NativeStartsFixture {};

// A test of `Base` with the scripted model server and a claude run against it on the path.
template <typename Base>
class ScriptedClaudeTest : public Base {
protected:
    void SetUp() override
    {
        server.start();
        run.emplace(AgentProgram::claude, server);
        this->useAgentRun(*run, AgentProgram::claude);
    }

    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> run;
};

// A screen tool that is never ready: no start-up probe leaves the test.
class NoScreenTool final : public IStartupScreenTool {
public:
    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override { co_return std::nullopt; }
};

// The fixture over the runtime's own conversations (not the recording stand-in), with no
// screen tool.
class OwnConversationsBase : public ::testing::Test, protected NativeStartsFixture {
protected:
    OwnConversationsBase()
    {
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.startup.owners.screenTool = std::make_shared<NoScreenTool>();
            environment.workerMessaging = nullptr;
        };
    }
};

// Every user text block of every request to the model, in order.
inline QStringList modelUserTexts(const quillmar::testing::ScriptedModelServer& server)
{
    QStringList texts;
    for (const quillmar::testing::RecordedRequest& request : server.requests("/v1/messages")) {
        const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages").toArray();
        for (const QJsonValue& message : messages) {
            if (message[u"role"].toString() != u"user")
                continue;
            const QJsonValue content = message[u"content"];
            if (content.isString())
                texts.append(content.toString());
            for (const QJsonValue& block : content.toArray())
                if (block[u"type"].toString() == u"text")
                    texts.append(block[u"text"].toString());
        }
    }
    return texts;
}

} // namespace quillmar::runtime::tests
