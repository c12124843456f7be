#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

namespace quillmar::runtime::tests {

NativeStartsPieces::NativeStartsPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach)
    : gateways(std::make_shared<RecordingGateways>(fixture.calls))
    , boots(std::make_shared<RecordingRemoteBoots>(fixture.calls))
    , hermes(std::make_shared<RecordingHermesHome>(fixture.calls,
                                                   fixture.folder.filePath(QStringLiteral("hermes-profiles"))))
    , mirrors(std::make_shared<RecordingCatalogMirrorFactory>())
    , m_attach(attach)
{
    // The earlier hook is copied into the capture before the assignment replaces it. It runs
    // first, so the fields set below win over its own.
    startup.adjustEnvironment = [this, attachSetup = startup.adjustEnvironment](Environment& environment) {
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
    const QString home = fixture.folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    quillmar::tests::writeFile(home + u"/.gitconfig",
                               "[user]\n\tname = Test Person\n\temail = person@example.invalid\n");
    variables.set("HOME", home);
    // npm takes its prefix from this variable, so a value inherited from the machine must not
    // reach the starts.
    variables.set("NPM_CONFIG_PREFIX", std::nullopt);
    // The test's script folder comes first, so a script there hides a system program of the same
    // name.
    variables.set("PATH", scripts.filePath(QStringLiteral("path")) + QStringLiteral(":/usr/bin:/bin"));
}

NativeStartsPieces::~NativeStartsPieces() = default;

NativeStarts& NativeStartsPieces::starts() const
{
    return m_attach.hub->nativeStarts();
}

void NativeStartsPieces::useAgentRun(const quillmar::testing::AgentRun& run, AgentProgram program)
{
    const QProcessEnvironment environment = run.environment();
    for (const QString& name : environment.keys()) {
        // The run's own PATH and HOME would undo the test's folders; PATH is put together again
        // below.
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

std::optional<Worker> NativeStartsPieces::listedWorker(const QString& name) const
{
    for (const Worker& worker : m_attach.hub->directory().workers()) {
        if (worker.name == name)
            return worker;
    }
    return std::nullopt;
}

bool NativeStartsPieces::turnEnded(const WorkerID& worker)
{
    // Looks through all the stored kinds, so a turn that finished earlier also satisfies it.
    return waitUntil([&] { return m_attach.storedKinds(worker).contains(QStringLiteral("finishedTask")); }, 90000);
}

bool NativeStartsPieces::chatArrived(const QString& text)
{
    const std::shared_ptr<FakeWorkerMessaging>& messaging = m_attach.messaging;
    return waitUntil([&] {
        // `chatText` gives an empty string for a message that is not text, so an empty `text`
        // would match such a message.
        return std::any_of(messaging->recorded.cbegin(), messaging->recorded.cend(),
                           [&](const ChatMessage& message) { return chatText(message) == text; });
    }, 30000);
}

std::shared_ptr<IAgentAdapter> NativeStartsPieces::attached(const WorkerID& worker) const
{
    // An unknown worker yields a default entry, whose adapter is null.
    return m_attach.hub->fleet().adapters().value(worker).adapter;
}

std::optional<QString> NativeStartsPieces::statusLine() const
{
    return m_attach.hub->status().statusMessage();
}

// The bases are built in the order the struct lists them, so the hook exists before the native
// pieces wrap it. The cast picks the hub fixture, as a plain `*this` would also fit the copy
// constructor of `StartupPieces`.
NativeStartsFixture::NativeStartsFixture()
    : StartupPieces(static_cast<HubFixture&>(*this)), AttachPieces(*this, *this), NativeStartsPieces(*this, *this, *this)
{
}

NativeStartsFixture::~NativeStartsFixture() = default;

} // namespace quillmar::runtime::tests
