#pragma once
// What the tests of the native starts share: recording gateways, remote boots and Hermes
// homes, a catalog mirror of given solutions, a runtime whose HOME, PATH and host
// environment are the test's own, and the agent programs' runs against the scripted server.

#include "AttachFixture.h"
#include "LocalWorkerFixture.h"
#include "support/RecordingHermesHome.h"
#include "support/RecordingScreenTool.h"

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

// The native starts' side of a started runtime fixture: recording gateways, remote boots and
// Hermes homes, a catalog mirror of given solutions, and a HOME, PATH and host environment of
// the test's own. A fixture of the native starts derives from `HubFixture`, `StartupPieces`,
// `AttachPieces` and this, in that order.
struct NativeStartsPieces {
    NativeStartsPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach);
    ~NativeStartsPieces();
    NativeStartsPieces(const NativeStartsPieces&) = delete;
    NativeStartsPieces& operator=(const NativeStartsPieces&) = delete;

    std::shared_ptr<RecordingGateways> gateways;
    std::shared_ptr<RecordingRemoteBoots> boots;
    std::shared_ptr<RecordingHermesHome> hermes;
    std::shared_ptr<RecordingCatalogMirrorFactory> mirrors;
    quillmar::tests::EnvironmentOverride variables;
    quillmar::tests::ScriptFolder scripts;

    NativeStarts& starts() const;

    // The agent program's folder on the search path, and the run's variables in this
    // process's environment, which every agent process inherits.
    void useAgentRun(const quillmar::testing::AgentRun& run, AgentProgram program);

    std::optional<Worker> listedWorker(const QString& name) const;

    bool turnEnded(const WorkerID& worker);

    bool chatArrived(const QString& text);

    std::shared_ptr<IAgentAdapter> attached(const WorkerID& worker) const;

    std::optional<QString> statusLine() const;

private:
    AttachPieces& m_attach;
};

struct NativeStartsFixture : HubFixture, StartupPieces, AttachPieces, NativeStartsPieces {
    NativeStartsFixture();
    ~NativeStartsFixture();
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

// The fixture over the runtime's own conversations (not the recording stand-in), with no
// screen tool.
class OwnConversationsBase : public ::testing::Test, protected NativeStartsFixture {
protected:
    OwnConversationsBase()
    {
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            // A screen tool that is never ready: no start-up probe leaves the test.
            environment.startup.owners.screenTool = std::make_shared<RecordingScreenTool>();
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
