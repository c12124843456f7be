/*
 * Builds a real TerminalService whose dependencies are lambdas over the fixture's own fields: a
 * test steers the service by assigning a field and reads what it did from the recording lists. The
 * lambdas look at the fields when they are called, so a change made in the middle of a test takes
 * effect. Member order matters, because the environment variables have to be in place before the
 * fake server works out its socket path and before the service is composed. The lambdas hold a
 * plain pointer to the fixture, so the service must not be used after it.
 */
#pragma once
// A terminal service over the fake terminal-session server of this computer's "quillmar"
// session: a home and configuration folder of the test's own (so the program check, the
// socket path and the event stream find the fake), the fake's terminal program installed
// there, and recording stand-ins for the runtime's parts the service reaches (the attach
// step, which starts the adapter as the real one does, the event bus, the lease, the tag
// flag, the paired devices).

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Terminals/CorrandelReattach.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "protocol/Messages/Payload.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingAgents.h"
#include "support/RecordingWorkspaceLeases.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {

// Sets or removes an environment variable for the lifetime of the object and then puts the old
// state back. The environment belongs to the whole process, so two objects for the same variable
// have to end in the reverse order of their creation.
struct ScopedVariable {
    // The old value and whether there was one are read in the initializer list, before the body
    // changes the variable. The name is kept as a pointer, so it has to outlive the object, as a
    // string literal does.
    ScopedVariable(const char* name, const QByteArray& value) : name(name), saved(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        // A null array removes the variable, whereas an empty but non-null one goes through
        // qputenv.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // The flag is needed because an empty saved value cannot tell a variable that was empty
        // from one that was not set.
        if (had)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    const char* name;
    QByteArray saved;
    bool had;
};

// One recorded tagFolder call. The lambda below fills it by position, so the fields must stay in
// the order folder, worker, name.
struct TaggedFolder {
    QString folder;
    WorkerID worker;
    QString name;
    friend bool operator==(const TaggedFolder&, const TaggedFolder&) = default;
};

// Tests derive from this class and call addWorker or assign fields before they drive the service.
class CorrandelPanesTest : public ::testing::Test {
protected:
    CorrandelPanesTest()
    {
        server.setRealPanes(true);
        // Designated initializers have to follow the order in which Deps declares its fields, so a
        // new entry cannot be put just anywhere.
        service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [this](const WorkerID& worker) { return attached.value(worker); },
            .workers = [this] { return workers; },
            .broadcaster = broadcaster,
            .preview = nullptr,
            .renewWorkspaceLease = [](WorkerID) -> QCoro::Task<void> { co_return; },
            .host = nullptr,
            .shell = [this] { return shell; },
            .places = {.corrandel = [this]() -> std::optional<CorrandelPanes> {
                           return extraterminals::localCorrandelPanes(switchedOn);
                       },
                       .containerEngine = {}},
            .corrandel = {
                .switchedOn = [this] { return switchedOn; },
                .attach = [this](std::shared_ptr<adapters::AgentAdapter> adapter,
                                 CorrandelAttach attach) -> QCoro::Task<void> {
                    // Recorded before the adapter starts, so an attach whose start throws is still
                    // in the list.
                    attaches.append(attach);
                    // Entered before the start as well, so a lookup through the attached
                    // dependency already finds the worker while its adapter is starting.
                    attached.insert(attach.reattachID, std::make_shared<StubAgent>(QStringLiteral("Attached"), adapter));
                    // If the id is not among the workers, the adapter is started with this default
                    // worker instead of failing here.
                    Worker worker;
                    for (const Worker& listed : workers)
                        if (listed.id == attach.reattachID)
                            worker = listed;
                    co_await adapter->start(worker, attach.folder);
                },
                .sessions = [this] { return sessions; },
                .registryWorkers = [this] { return registry; },
                .publish = [this](WorkerEvent event) { published.append(std::move(event)); },
                .leases = leases,
                .tagFolder = [this](QString folder, WorkerID worker,
                                    QString name) { tagged.append({std::move(folder), worker, std::move(name)}); },
                .recordContainer = [this](WorkerID worker, QString name) { containers.insert(worker, name); },
                .inboxRoot = [this]() -> std::optional<QString> { return home.filePath(QStringLiteral("inbox")); },
                .runner = std::nullopt,
                .sshPath = QStringLiteral("/usr/bin/ssh"),
                .revisionChanged = {},
            },
        });
    }

    // The requests of one method the fake received.
    [[nodiscard]] int requestsOf(const QByteArray& method) const
    {
        // The closing quote is part of the pattern, so asking for "pane" does not count a request
        // for "pane.list". The match is on raw text and expects no space after the colon.
        const QByteArray wanted = QByteArray(R"("method":")") + method + '"';
        int count = 0;
        for (const QByteArray& line : server.requests())
            count += line.contains(wanted) ? 1 : 0;
        return count;
    }

    // Builds a pane entry with a fixed workspace and a tab named after the pane: "p1" gives the
    // tab "t-p1". An absent optional leaves its key out, while an empty string is still written.
    [[nodiscard]] static QJsonObject paneRecord(const QString& paneID, const std::optional<QString>& label,
                                                const std::optional<QString>& cwd = std::nullopt,
                                                const std::optional<QString>& agent = std::nullopt)
    {
        QJsonObject record{{QStringLiteral("pane_id"), paneID},
                           {QStringLiteral("workspace_id"), QStringLiteral("w0")},
                           {QStringLiteral("tab_id"), QString(u"t-" + paneID)}};
        if (label)
            record.insert(QStringLiteral("label"), *label);
        if (cwd)
            record.insert(QStringLiteral("cwd"), *cwd);
        if (agent)
            record.insert(QStringLiteral("agent"), *agent);
        return record;
    }

    // The reference points into the workers list, so a further append may move the storage and
    // leave it dangling; copy the id before adding another worker. The worker goes into this list
    // only, not into the registry or the attached adapters.
    Worker& addWorker(const QString& name, StringMap metadata = {})
    {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = name;
        worker.runtime = QStringLiteral("claude");
        worker.metadata = std::move(metadata);
        workers.append(worker);
        return workers.last();
    }

    // A Unix socket address has room for only about a hundred bytes, so this folder's path has to
    // stay short.
    QTemporaryDir home{QStringLiteral("/tmp/qc-XXXXXX")};
    // Declared after the folder it names and before the server. On the way out the server goes
    // first, then the variables are restored, and the folder is deleted last.
    ScopedVariable homeVariable{"HOME", QFile::encodeName(home.path())};
    ScopedVariable configVariable{"XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config")))};
    corrandel::tests::FakeCorrandelServer server{corrandel::CorrandelSocket::socketPath(extraterminals::kCorrandelSession)};
    QString program = server.installTerminalProgram(home.path());
    QTemporaryDir folder;

    bool switchedOn = true;
    std::optional<QString> shell = QStringLiteral("/bin/sh");
    // A worker that is not in the hash gives a null pointer, which is how the service sees one
    // without an adapter.
    QHash<WorkerID, std::shared_ptr<IAgentAdapter>> attached;
    QList<Worker> workers;
    // Starts as a list that is present but empty; a test can assign nullopt to give the service no
    // list at all.
    std::optional<QList<WorkSession>> sessions = QList<WorkSession>{};
    std::optional<QList<Worker>> registry = QList<Worker>{};
    std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>();
    // Refuses every lease, as when another live holder keeps the workspace.
    std::shared_ptr<RecordingWorkspaceLeases> leases = std::make_shared<RecordingWorkspaceLeases>();
    QList<CorrandelAttach> attaches;
    QList<WorkerEvent> published;
    QList<TaggedFolder> tagged;
    QHash<WorkerID, QString> containers;
    // The last member, so the fixture lets go of it first, while the fields its lambdas read still
    // exist.
    std::shared_ptr<TerminalService> service;
};

} // namespace quillmar::runtime::tests
