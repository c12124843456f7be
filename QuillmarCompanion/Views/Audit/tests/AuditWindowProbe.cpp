// Run by AuditOnX11Tests under Xvfb: the companion's window mode as the program runs it (its
// host, start-up, stores in the private home the test gives, and windows), driven through
// the main window's Audit panel. Prints one "fact: yes|no" line per check, the panel's
// verdict and the runtime's status line, and exits with the host's code after its clean stop
// (1 when a fact did not hold).
//
//   quillmar_audit_window_probe record   a command job runs as a worker and one decision is
//                                        recorded; the panel lists them; Verify chain
//   quillmar_audit_window_probe verify   Verify chain over what the last run left

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelParts.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "ViewProbes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using auditviews::AuditPanelView;

// Longest time, in milliseconds, that one waitFor may take. A condition still false after a minute
// makes its fact "no" instead of hanging the run.
constexpr int kWaitMs = 60000;
// The job prints this text and the check on the stored events compares against it, so both must
// use the one constant. It sits inside single quotes in the shell command, so an apostrophe in it
// would end the quoting early.
const QString kStage = QStringLiteral("halfway through the audit probe");

// Starts true and is only ever and-ed with further facts, so one failed fact settles the exit code
// whatever holds later.
bool all = true;

// Hands the fact back so that a caller can print it and branch on it in one expression. The flush
// puts each line out at once, so the facts reported so far survive a crash or a kill.
bool report(const char* fact, bool holds)
{
    std::printf("%s: %s\n", fact, holds ? "yes" : "no");
    std::fflush(stdout);
    all = all && holds;
    return holds;
}

void print(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& condition) { return quillmar::tests::waitUntil(condition, kWaitMs); }

// Reads with the panel's own load limit, which is what lets drive compare the two counts directly.
// An absent store reads as no events, so a wait built on this simply goes on until its time runs
// out.
QList<WorkerEvent> storedEvents(runtime::CompanionRuntime& hub)
{
    const std::optional<eventstore::EventStore> store = hub.stores().store();
    if (!store)
        return {};
    return QCoro::waitFor(store->recentEvents(AuditPanelView::kLoadLimit));
}

// A command job attached as a worker, until its end is on the record; its id.
std::optional<WorkerID> runJob(runtime::CompanionRuntime& hub)
{
    const QString folder = QDir::home().filePath(QStringLiteral("probe-job"));
    QDir().mkpath(folder);
    // The stage line goes to standard error and "done" to standard output. The shell prints
    // "@@STAGE 0.5 halfway through the audit probe", and drive later looks for a progress event
    // whose label is the part after the number.
    auto job = deterministic::DeterministicAdapter::create(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), u"echo '@@STAGE 0.5 " + kStage + u"' >&2; echo done"});
    runtime::AttachRequest request;
    request.name = QStringLiteral("audit-probe");
    request.folder = folder;
    const std::optional<WorkerID> worker = QCoro::waitFor(hub.launchAdapter(job, request));
    if (!worker)
        return std::nullopt;
    // Polls the store rather than the hub, because the later checks need the end of the job to be
    // written already. Matching the worker id keeps a finished job from an earlier run in the same
    // home from ending the wait.
    const bool ended = waitFor([&] {
        const QList<WorkerEvent> events = storedEvents(hub);
        return std::ranges::any_of(events, [&](const WorkerEvent& event) {
            return event.workerID == *worker && event.kind.caseName() == u"finishedTask";
        });
    });
    return ended ? worker : std::nullopt;
}

void verifyInThePanel(AuditPanelView& panel, runtime::CompanionRuntime& hub)
{
    QTest::mouseClick(panel.verifyButton(), Qt::LeftButton);
    // The fact says only that the check reached its result stage. Whether the chain held is in the
    // verdict text printed next, which the caller has to read for itself.
    report("verified", waitFor([&] { return panel.state().stage == AuditPanelView::VerifyState::Stage::result; }));
    print(u"verdict: " + panel.stateText());
    print(u"status line: " + hub.statusMessage().value_or(QString()));
}

void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows, bool record, companion::HeadlessHost& host)
{
    std::optional<WorkerID> worker;
    if (record) {
        worker = runJob(hub);
        report("job recorded", worker.has_value());
        // Without a job there is no worker id to tie a decision to, so the decision is left out
        // and its fact line is not printed at all.
        if (worker) {
            ApprovalDecisionRecord decision;
            decision.requestID = QUuid::createUuid();
            decision.verdict = QStringLiteral("approve");
            decision.decidedBy = QStringLiteral("audit probe");
            decision.decidedAt = SystemClock::shared().now();
            decision.source = ApprovalDecisionRecord::Source::macLocal;
            decision.workerID = worker->rawValue().toString(QUuid::WithoutBraces);
            decision.title = QStringLiteral("Run the probe's command job");
            decision.detail = QStringLiteral("/bin/sh -c 'echo done'");
            decision.policyVersion = 1;
            // The store can be dereferenced here because runJob returns a worker only after
            // reading that worker's event from it.
            report("decision recorded", QCoro::waitFor(hub.stores().store()->recordApprovalDecision(decision)));
        }
    }

    shell::MainWindow* window = windows.mainWindow();
    // The null test comes first, so the exposure wait never gets a null window. Leaving early
    // still goes through the host's stop, and the failed fact turns the exit code into 1.
    if (!report("window shown", window != nullptr && QTest::qWaitForWindowExposed(window)))
        return host.requestStop();
    window->view()->open(shell::CompanionPanel::audit, shell::PaneMotion::instant);
    AuditPanelView* panel = nullptr;
    // The search is repeated on each poll, since the panel may not exist yet when the wait begins.
    // The pointer from the last poll is kept, so it is null afterwards only if no panel was found
    // by then.
    report("panel loaded", waitFor([&] {
               panel = window->findChild<AuditPanelView*>();
               return panel != nullptr && panel->isVisible() && panel->hasLoaded();
           }));
    if (panel == nullptr)
        return host.requestStop();

    if (record) {
        const QList<WorkerEvent> stored = storedEvents(hub);
        // The emptiness test must stay first, as back() on an empty list is undefined. The two
        // lists run in opposite directions: the panel's first event has to be the last one the
        // store returned.
        report("events listed", !stored.isEmpty() && panel->rows().size() == stored.size()
                                    && panel->events().front().ordinal == stored.back().ordinal);
        // Events of other kinds give a null pointer here and are passed over, so only progress
        // events have their label compared.
        const auto staged = std::ranges::find_if(stored, [](const WorkerEvent& event) {
            const auto* progress = event.kind.as<WorkerEventKind::Progress>();
            return progress != nullptr && progress->label == kStage;
        });
        report("job's stage listed", staged != stored.end());
        if (staged != stored.end())
            print(u"stage ordinal: " + QString::number(staged->ordinal));
        // Segment 1 shows the decisions and segment 0 the events. The count of exactly one holds
        // only in a home without earlier decisions; a second record run over the same home would
        // list two. The size is tested before front() is read.
        QTest::mouseClick(panel->picker()->segments()[1], Qt::LeftButton);
        report("decision listed", panel->rows().size() == 1 && panel->decisions().front().decidedBy == u"audit probe");
        QTest::mouseClick(panel->picker()->segments()[0], Qt::LeftButton);
    }
    verifyInThePanel(*panel, hub);
    // Taken after the verification, so the saved picture shows the panel with its verdict. Without
    // the variable no picture is made.
    if (const char* picture = std::getenv("QUILLMAR_AUDIT_WINDOW_PICTURE"))
        window->grab().save(QString::fromLocal8Bit(picture));
    host.requestStop();
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::auditviews::tests::auditWindowProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    const int stopSignals = companion::installStopSignals();
    // The argument count is tested before argv[1] is read. Exit code 2 is kept for a run that
    // never started, apart from the 1 of a failed fact.
    if (stopSignals < 0 || argc != 2 || (qstrcmp(argv[1], "record") != 0 && qstrcmp(argv[1], "verify") != 0)) {
        std::fputs("usage: quillmar_audit_window_probe record|verify\n", stderr);
        return 2;
    }
    const bool record = qstrcmp(argv[1], "record") == 0;
    QApplication application(argc, argv);
    companion::setUpProgram(QStringLiteral("audit-probe"));
    // Closing the window must not end the event loop, because the exit code is to come from the
    // host's own stop.
    QApplication::setQuitOnLastWindowClosed(false);

    UserDefaults defaults(UserDefaults::standardFilePath());
    // No bus connection is registered under the name "none", so these objects get a disconnected
    // one and the probe does not depend on a desktop session.
    ui::QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    ui::QMAppearance appearance(defaults, QDBusConnection(QStringLiteral("none")));
    companion::HeadlessHost host(SystemClock::shared(), defaults, stopSignals);
    std::unique_ptr<app::WindowHost> windows;
    // Connected before begin() is posted, so the signal cannot be missed. The windows need the
    // running hub, which is why they are built here, while the objects they refer to are declared
    // earlier and outlive them.
    QObject::connect(&host, &companion::HeadlessHost::runtimeStarted, &host, [&](runtime::CompanionRuntime& hub) {
        windows = std::make_unique<app::WindowHost>(hub, environment, defaults, appearance, false);
        windows->start();
        QObject::connect(&hub.startup(), &runtime::StartupService::startupEnded, &hub,
                         [&, hub = QPointer(&hub)] {
                             // drive blocks in nested waits, so it starts from a fresh turn of the
                             // event loop and not from inside the signal's emission. The guarded
                             // pointer covers a hub that is destroyed before that turn comes.
                             QTimer::singleShot(0, &host, [&, hub] {
                                 if (hub && report("runtime running", hub->isRunning()))
                                     drive(*hub, *windows, record, host);
                                 else
                                     host.requestStop();
                             });
                         });
    });
    // Posted so that the host begins only once exec() is running.
    QTimer::singleShot(0, &host, [&host] { host.begin(); });
    const int code = QApplication::exec();
    windows.reset();
    // A failed fact overrides the host's code: a clean stop with 0 still exits with 1 if one line
    // said "no".
    return all ? code : 1;
}
