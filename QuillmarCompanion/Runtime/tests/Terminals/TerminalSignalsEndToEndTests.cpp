// Terminal signals end to end: the real endpoint with its token in the private keyring, real
// zsh and bash in extra terminals of the terminal service, and the built notify client run in
// them, found on the pane's search path.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LoopbackPort.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingAgents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::freeLoopbackPorts;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// The path of the client is fixed at build time by a definition passed to the compiler, so the
// tests run the program built with them.
const QString kNotifyProgram = QStringLiteral(QUILLMAR_NOTIFY_PROGRAM);

// The two services refer to each other: the signals look up terminals through callbacks, and the
// terminal service is handed the signals at the end of the set-up. Endpoint and client folder must
// be known before a terminal opens, because its shell finds them in its environment.
class TerminalSignalsEndToEnd : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal assertion in the base set-up leaves only that function, so the failure has to be
        // asked for here before going on without a keyring.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"home", "data", "work"})
            QDir(root.path()).mkpath(QString::fromLatin1(folder));
        // The user's own start-up file says whether the marks were loaded before it.
        QFile rc(root.filePath(u"home/.zshrc"_s));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        // In zsh, ${+name} gives 1 if the name is set and 0 if not, so the line prints "marks=0"
        // when this file runs ahead of the marks.
        rc.write("print -r -- \"USER-RC marks=${+__quillmar_marks}\"\nPROMPT='%# '\n");
        rc.close();

        defaults = std::make_unique<UserDefaults>(root.filePath(u"defaults.ini"_s));
        static std::atomic<int> serial = 0;
        terminal::TerminalSignalIngressServer::Options options;
        options.candidatePorts = freeLoopbackPorts(4);
        // The counter gives each set-up in this process its own keyring entry, so one test can't
        // pick up the token of another.
        options.keychainService = u"com.quillmar.tests.terminal-signals.%1"_s.arg(++serial);

        // These callbacks can run before the terminal service exists, hence the checks for null in
        // them: until then no terminal is known. Endpoint and client folder are read at the time
        // of the call and are unset until the lines below fill them.
        signals_ = std::make_shared<TerminalSignals>(TerminalSignals::Deps{
            .clock = clock,
            .defaults = *defaults,
            .broadcaster = phones,
            .lastProgress = [this] { return progress; },
            .setLastProgress = [this](TerminalSignals::Progress kept) { progress = std::move(kept); },
            .hasTerminal = [this](const WorkerID& worker, const QString& name) {
                return service && service->terminalDriver(worker, name) != nullptr;
            },
            .extraTerminalOwners = [this](const QString& name) {
                return service ? service->extraTerminalOwners(name) : QList<WorkerID>{};
            },
            .endpoint = [this] { return endpoint; },
            .notifyFolder = [this] { return notifyFolder; },
            .applicationSupport = root.filePath(u"data"_s),
            .programFolder = [] { return QFileInfo(kNotifyProgram).absolutePath(); },
            .ingressOptions = options,
        });
        // Starting comes first because the port is chosen from the candidates at that moment; port
        // and token together then make up the endpoint given to the shells.
        const std::optional<quint16> port = runWithin(signals_->startSignalIngress(), 20s);
        ASSERT_TRUE(port);
        const std::optional<QString> token = runWithin(signals_->signalIngressToken(), 20s);
        ASSERT_TRUE(token && !token->isEmpty());
        endpoint = TerminalSignals::Endpoint{*port, *token};
        notifyFolder = signals_->installNotifyClient();
        ASSERT_TRUE(notifyFolder);

        adapters::HostEnvironment::Setup setup;
        setup.processEnvironment = [this] {
            // This search path doesn't include the client's folder. A shell that finds
            // quillmar-notify by name therefore owes it to the service's additions. HOME leads zsh
            // to the start-up file written above.
            return adapters::Environment{{u"PATH"_s, u"/usr/bin:/bin"_s}, {u"HOME"_s, root.filePath(u"home"_s)}};
        };
        host = std::make_shared<adapters::HostEnvironment>(std::move(setup));
        service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [this](const WorkerID& id) -> std::shared_ptr<IAgentAdapter> {
                return id == worker ? own : nullptr;
            },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = phones,
            .preview = nullptr,
            .renewWorkspaceLease = {},
            .host = host,
            .shell = [this] { return shell; },
            .places = {},
        });
        // Must precede the first opening, so that the terminals get their signal set-up from the
        // start.
        service->setSignals(signals_);
    }

    void TearDown() override
    {
        // The set-up can end early on a failed assertion, and then there is no service to close.
        if (service)
            runWithin(service->closeContainerTerminals(worker), 30s);
    }

    // Opens the extra terminal and waits for its first prompt.
    std::shared_ptr<ITerminalDriver> open(const QString& name, const QByteArray& prompt)
    {
        // The function returns a value, so it can't use the fatal assertions; callers check the
        // driver themselves. Waiting for the prompt makes sure that input is typed to a shell
        // ready to read it.
        runWithin(service->openWorkerTerminal(worker, name, std::nullopt), 20s);
        std::shared_ptr<ITerminalDriver> driver = service->terminalDriver(worker, name);
        EXPECT_TRUE(driver);
        EXPECT_TRUE(waitUntil([&] { return phones->allOutput().contains(prompt); }, 60000)) << phones->allOutput().toStdString();
        return driver;
    }

    bool outputHas(const QByteArray& text, int milliseconds = 15000)
    {
        return waitUntil([&] { return phones->allOutput().contains(text); }, milliseconds);
    }

    QTemporaryDir root;
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeBroadcaster> phones = std::make_shared<FakeBroadcaster>();
    TerminalSignals::Progress progress;
    std::optional<TerminalSignals::Endpoint> endpoint;
    std::optional<QString> notifyFolder;
    std::shared_ptr<TerminalSignals> signals_;
    std::shared_ptr<adapters::HostEnvironment> host;
    std::shared_ptr<TerminalService> service;
    const WorkerID worker = WorkerID::random();
    // Built from the temporary folder's path, so this member has to stay below root in the
    // declaration order.
    std::shared_ptr<StubTerminalAgent> own = std::make_shared<StubTerminalAgent>(u"Own"_s, root.filePath(u"work"_s), u"fake"_s);
    std::optional<QString> shell;
};

TEST_F(TerminalSignalsEndToEnd, aZshTerminalSendsThroughTheClientAndReportsItsFolder)
{
    shell = u"/usr/bin/zsh"_s;
    if (!QFileInfo(*shell).isExecutable())
        GTEST_SKIP() << "no zsh here";
    // OSC 133;A is the usual shell-integration mark for the start of a prompt. Seeing it shows
    // that the marks are loaded and the shell is ready.
    const auto driver = open(u"Shell"_s, "\x1b]133;A\x07");
    ASSERT_TRUE(driver);
    // The user's file ran first, before the marks were loaded.
    const qsizetype userRC = phones->allOutput().indexOf("USER-RC marks=0");
    ASSERT_GE(userRC, 0) << phones->allOutput().toStdString();
    EXPECT_LT(userRC, phones->allOutput().indexOf("\x1b]133;A\x07"));

    // The echoed input contains "EXIT=$?" literally, so "EXIT=0" can come only from the finished
    // command.
    driver->writeInput("quillmar-notify notify Build done; echo \"EXIT=$?\"\r");
    ASSERT_TRUE(outputHas("EXIT=0")) << phones->allOutput().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !phones->signalsOf<TerminalSignal::Notification>().isEmpty(); }, 60000));
    EXPECT_EQ(phones->signalsOf<TerminalSignal::Notification>(),
              (QList<TerminalSignal::Notification>{{u"Build"_s, u"done"_s}}));
    // signalsOf gives the contents alone; the full signal is looked up for the worker and terminal
    // it was attributed to.
    const auto sent = std::find_if(phones->terminalSignals.cbegin(), phones->terminalSignals.cend(), [](const TerminalSignal& s) {
        return std::holds_alternative<TerminalSignal::Notification>(s.kind);
    });
    EXPECT_EQ(sent->workerID, worker);
    EXPECT_EQ(sent->sessionID, u"Shell"_s);

    // A wrong token in the pane's environment is refused, and said on standard error.
    driver->writeInput("QUILLMAR_NOTIFY_TOKEN=wrong quillmar-notify notify Nope 2>&1; echo \"EXIT=$?\"\r");
    ASSERT_TRUE(outputHas("EXIT=1")) << phones->allOutput().toStdString();
    EXPECT_TRUE(phones->allOutput().contains("quillmar-notify: unauthorized")) << phones->allOutput().toStdString();
    // The count stays at one: the refused request reached no device.
    EXPECT_EQ(phones->signalsOf<TerminalSignal::Notification>().size(), 1);

    // cd: the marks' OSC 7 names the new folder.
    const QString folder = root.filePath(u"work/a folder"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    driver->writeInput("cd '" + folder.toUtf8() + "'\r");
    EXPECT_TRUE(waitUntil([&] {
        return phones->signalsOf<TerminalSignal::WorkingDirectory>().contains(TerminalSignal::WorkingDirectory{folder});
    }, 60000)) << phones->allOutput().toStdString();
}

TEST_F(TerminalSignalsEndToEnd, aBashTerminalsProgressIsSentAndKeptForCatchUp)
{
    shell = u"/bin/bash"_s;
    // root's prompt ends in "# ".
    const auto driver = open(u"Logs"_s, ::geteuid() == 0 ? "# " : "$ ");
    ASSERT_TRUE(driver);
    // The shell itself writes the progress sequence, OSC 9;4 with state 1 and value 40, which must
    // arrive as normal progress at 40.
    driver->writeInput("printf '\\e]9;4;1;40\\a'; echo DONE\r");
    ASSERT_TRUE(waitUntil([&] { return !phones->signalsOf<TerminalSignal::Progress>().isEmpty(); }, 60000))
        << phones->allOutput().toStdString();
    EXPECT_EQ(phones->signalsOf<TerminalSignal::Progress>(),
              (QList<TerminalSignal::Progress>{{TerminalSignal::ProgressState::normal, 40}}));
    // Progress is kept by worker and then by terminal name, in the fixture's own member through
    // the callback given at set-up.
    ASSERT_TRUE(progress.value(worker).contains(u"Logs"_s));
    EXPECT_EQ(progress.value(worker).value(u"Logs"_s).kind,
              (TerminalSignal::Kind{TerminalSignal::Progress{TerminalSignal::ProgressState::normal, 40}}));

    // Closing the terminal forgets its progress.
    runWithin(service->closeWorkerTerminal(worker, u"Logs"_s), 20s);
    EXPECT_FALSE(progress.value(worker).contains(u"Logs"_s));
    EXPECT_FALSE(signals_->hasTap(worker, u"Logs"_s));
}

// The client takes its token from the environment alone, and gives up after five seconds.
TEST_F(TerminalSignalsEndToEnd, theClientsCommandLineHoldsNoTokenAndItWaitsAtMostFiveSeconds)
{
    // The system completes connections for a listening socket, but nobody here reads or answers,
    // so the client connects and then waits.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QProcess client;
    QProcessEnvironment environment;
    environment.insert(u"QUILLMAR_NOTIFY_URL"_s, u"http://127.0.0.1:%1/terminal-signal"_s.arg(silent.serverPort()));
    environment.insert(u"QUILLMAR_NOTIFY_TOKEN"_s, u"token-that-stays-private"_s);
    // This replaces the inherited environment altogether: the client has nothing but these two
    // variables to go by.
    client.setProcessEnvironment(environment);
    client.start(kNotifyProgram, {u"notify"_s, u"Build"_s, u"done"_s});
    ASSERT_TRUE(client.waitForStarted(60000));
    // Once the connection is there the client is alive and waiting, so its command line can be
    // read from /proc.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 60000));
    QFile cmdline(u"/proc/%1/cmdline"_s.arg(client.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray arguments = cmdline.readAll();
    // Finding an expected argument first shows that the command line was really read; the check
    // for the token would also pass on empty data.
    EXPECT_TRUE(arguments.contains("notify"));
    EXPECT_FALSE(arguments.contains("token-that-stays-private"));
    ASSERT_TRUE(client.waitForFinished(60000));
    // No answer ends with the same exit code as a refusal; the message on standard error tells
    // them apart.
    EXPECT_EQ(client.exitCode(), 1);
    EXPECT_TRUE(client.readAllStandardError().contains("did not answer within 5 s"));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
