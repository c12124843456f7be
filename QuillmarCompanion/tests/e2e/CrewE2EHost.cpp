// The companion's headless host with pairing links on, for the crew's end-to-end test: the
// headless program as it ships, except for two owners handed to its composition.
//
// - The catalog mirror holds two job contracts with a lead and two member roles, "researcher"
//   and "writer", and one wave: "crew-contract", and "crew-one-seat", whose members run one
//   at a time.
// - The sandboxed spawn starts each crew member as a command worker on this computer rather
//   than in a box: a shell that, once its brief is there, writes a notes file and a
//   "HANDOFF.md" into the member's outbox and ends. It goes through the runtime's own attach,
//   with the metadata, name and launch notes the crew gave the member, so the rest of the
//   member's path is the product's.
//
// Besides the host's own lines it prints "member: <name>" for each member it starts. With
// --hold, the members of that role are started but never given their brief while this run
// lasts, so they stay running until the stop.
//
// Built for the end-to-end tests, never installed; stopped like the headless program.
//
//   crew_e2e_host [--hold <role>]

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include "models/Jobs/JobContract.h"
#include "models/Jobs/Squad.h"
#include "models/Coding/Uuid.h"
#include "models/Workers/Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using quillmar::runtime::CompanionRuntime;

const QString kContractID = u"crew-contract"_s;
const QString kOneSeatContractID = u"crew-one-seat"_s;

// The member's work, once its brief is there (as its first prompt would reach it): a notes file
// and its hand-over in its outbox. A member whose brief never comes gives up after 30 s.
//   sh -c <script> sh <role> <outbox> <brief>
const QString kMemberScript =
    u"i=0; while [ ! -e \"$3\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done;"
    " [ -e \"$3\" ] || exit 1;"
    " printf 'Notes of the %s.\\n' \"$1\" > \"$2/notes.md\""
    " && printf '## Done\\nThe %s wrote its notes.\\n' \"$1\" > \"$2/HANDOFF.md\""_s;

quillmar::Squad crew(std::optional<int> maxConcurrent)
{
    using Role = quillmar::Squad::Role;
    return quillmar::Squad(std::nullopt, Role(u"lead"_s, u"Lead"_s, u"Plans the work and sums it up."_s),
                           {Role(u"researcher"_s, u"Researcher"_s, u"Finds what is needed."_s),
                            Role(u"writer"_s, u"Writer"_s, u"Writes it down."_s)},
                           maxConcurrent, 1);
}

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

class CrewCatalog final : public quillmar::runtime::ICatalogMirror, public quillmar::runtime::ICatalogMirrorFactory {
public:
    QCoro::Task<std::optional<quillmar::JobContract>> jobContract(QString id) override
    {
        if (id != kContractID && id != kOneSeatContractID)
            co_return std::nullopt;
        quillmar::JobContract contract;
        contract.id = id;
        contract.squad = crew(id == kOneSeatContractID ? std::optional<int>(1) : std::nullopt);
        co_return contract;
    }
    std::shared_ptr<quillmar::runtime::ICatalogMirror> make(const quillmar::runtime::CatalogMirrorSetup&) override
    {
        return m_self.lock();
    }
    void holdSelf(const std::shared_ptr<CrewCatalog>& self) { m_self = self; }

private:
    std::weak_ptr<CrewCatalog> m_self;
};

// What a box's registration does for a crew member, done for a command worker: the session
// and step its crew noted under its name, its folders, the expected turn of its step, the
// attach with the crew's metadata, and then its brief.
class CommandMemberSpawn final : public quillmar::runtime::ISandboxSpawn {
public:
    QPointer<CompanionRuntime> hub;
    // The role whose members get no brief (empty: none).
    QString held;

    QSet<QString> deterministicSpawnNames() const override { return {}; }

    QCoro::Task<bool> spawnSandboxedWorker(quillmar::runtime::SandboxedSpawn spawn) override
    {
        if (!hub)
            co_return false;
        const QString home = QDir::homePath() + u"/Quillmar/crew/"_s + spawn.name;
        const QString outbox = home + u"/outbox"_s;
        const QString inbox = home + u"/inbox"_s;
        const QString brief = home + u"/brief.md"_s;
        if (!QDir().mkpath(outbox) || !QDir().mkpath(inbox))
            co_return false;
        // A member with a work tree of its own works in it.
        const QString folder = spawn.memberWorkspace ? spawn.memberWorkspace->path : home;
        const QString role = spawn.metadata.value(quillmar::Worker::SquadKey::role);

        quillmar::runtime::LaunchService& launch = hub->launch();
        quillmar::StringMap metadata = spawn.metadata;
        if (const std::optional<quillmar::WorkSessionID> session = hub->messaging().takePendingSession(spawn.name))
            metadata.insert(u"sessionID"_s, quillmar::uuidText(session->rawValue()));
        // The step noted under the member's name is read here and taken only once the worker is
        // listed, as a registration does: until then the note is what tells the crew that this
        // step is being started, so that a seat freed meanwhile does not start it a second time.
        quillmar::runtime::RegistrationNote<quillmar::WorkTaskID>& dispatch = launch.registrationNotes().dispatchTask;
        const std::optional<quillmar::WorkTaskID> step = dispatch.take(spawn.name);
        if (step)
            dispatch.set(spawn.name, *step);
        launch.setPendingInbox(spawn.name, inbox);
        launch.setPendingOutbox(spawn.name, outbox);
        auto adapter = quillmar::deterministic::DeterministicAdapter::create(
            u"/bin/sh"_s, {u"-c"_s, kMemberScript, u"sh"_s, role, outbox, brief});
        // The job's start claims the step it is expected to take: the turn is noted under the
        // worker's id, chosen here, before the attach starts the job.
        const quillmar::WorkerID id = quillmar::WorkerID::random();
        const std::shared_ptr<quillmar::sessions::SessionManager> manager = hub->stores().sessions();
        using ExpectedTurn = quillmar::sessions::SessionManager::ExpectedTurn;
        if (manager)
            manager->expectTurn(step ? ExpectedTurn::dispatch(*step) : ExpectedTurn::unattributed(), id);
        quillmar::runtime::AttachRequest request;
        request.name = spawn.name;
        request.role = role;
        request.folder = folder;
        request.reattachID = id;
        request.extraMetadata = std::move(metadata);
        request.preferredName = spawn.displayName;
        const std::optional<quillmar::WorkerID> attached =
            co_await hub->launchAdapter(std::move(adapter), std::move(request));
        if (!attached) {
            if (manager)
                manager->dropLastExpectedTurn(id);
            co_return false;
        }
        (void)dispatch.take(spawn.name);
        printLine(u"member: "_s + spawn.name);
        if (!held.isEmpty() && role == held)
            co_return true;
        // The members are handed their briefs 1.5 s apart, so their turns end one after the
        // other rather than in the same instant.
        const std::chrono::milliseconds after = kBriefSpacing * m_briefed++;
        QTimer::singleShot(after, [brief, text = spawn.prompt.value_or(QString()).toUtf8()] {
            QSaveFile file(brief);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(text);
                (void)file.commit();
            }
        });
        co_return true;
    }

private:
    static constexpr std::chrono::milliseconds kBriefSpacing{1500};
    int m_briefed = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = quillmar::companion::installStopSignals();
    const bool holding = argc == 3 && qstrcmp(argv[1], "--hold") == 0;
    if (stopSignals < 0 || (argc != 1 && !holding)) {
        std::fputs("usage: crew_e2e_host [--hold <role>]\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    quillmar::companion::setUpProgram(QStringLiteral("e2e"));
    const auto catalog = std::make_shared<CrewCatalog>();
    catalog->holdSelf(catalog);
    const auto members = std::make_shared<CommandMemberSpawn>();
    if (holding)
        members->held = QString::fromLocal8Bit(argv[2]);
    return quillmar::companion::runHeadlessHost(stopSignals, true, [&](quillmar::companion::HeadlessHost& host) {
        host.setComposition([catalog, members](quillmar::runtime::Environment& environment) {
            environment.catalogMirrors = catalog;
            environment.sandboxSpawn = members;
        });
        QObject::connect(&host, &quillmar::companion::HeadlessHost::runtimeStarted, &host,
                         [members](CompanionRuntime& hub) { members->hub = &hub; });
    });
}
