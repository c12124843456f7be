// The agent shim on this machine against a real ingest gateway: registration, a fixed
// command job with its prebuild, workspace files, commands, and the ways registration fails.

#include "containers/agent-shim/tests/ShimFixture.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/tests/support/LoopbackGitHost.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using namespace quillmar;
using namespace quillmar::shimtest;
using ingest::fixture::kGatewayToken;
using namespace Qt::StringLiterals;

namespace {

// Packs an argument list into one environment value, so that arguments with spaces or quotes stay
// whole: -c and "echo a" become ["-c","echo a"].
QString jsonArray(const QStringList& items)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact));
}

QString jsonObject(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Looks at the last FinishedTask only. The emptiness test comes first because last() must not be
// called on an empty list.
bool finishedWith(const QList<WorkerEventKind::FinishedTask>& finished, bool success, const QString& summary)
{
    return !finished.isEmpty() && finished.last().success == success && finished.last().summary == summary;
}

// Runs git in `folder`; whether it succeeded.
bool git(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // The identity is passed on the command line, so commits work on a machine whose git has no
    // user configured.
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"),
                                                     QStringLiteral("user.email=t@example.invalid")} + arguments);
    // Also false when git cannot be started or runs longer than 30 seconds.
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// True only if the file opened and all bytes were accepted; the file is closed when the function
// returns, so later readers see its content.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

using ShimJob = ShimOnHost;

// Follows one whole job: the workspace files are written or refused, the prebuild makes
// prebuilt.txt, the command checks for it and reports progress, and the gateway side then compares
// events, output, files and errors.
TEST_F(ShimJob, RegistersRunsThePrebuildThenTheCommandAndWritesTheWorkspaceFiles)
{
    // A link a cloned repository might hold, pointing out of the workspace.
    QTemporaryDir outside;
    // The link has to exist before the shim starts, since the shim meets it while writing the
    // workspace files.
    ASSERT_TRUE(QFile::link(outside.path(), QDir(workFolder()).filePath(QStringLiteral("linked"))));
    // One entry is to be written, with ${QUILLMAR_WORKSPACE} replaced by the folder's path. The
    // other two would land outside the workspace, one through the link and one through "..", and
    // must each give an error.
    const QString files = jsonObject({{QStringLiteral(".mcp.json"), QStringLiteral("{\"cwd\":\"${QUILLMAR_WORKSPACE}\"}")},
                                      {QStringLiteral("linked/evil.txt"), QStringLiteral("no")},
                                      {QStringLiteral("../escape.txt"), QStringLiteral("no")}});
    // The command fails unless the prebuild ran before it and the ingest token is kept from it.
    const QString job = QStringLiteral("test -f prebuilt.txt || exit 2; [ -z \"${QUILLMAR_INGEST_TOKEN+set}\" ] || exit 3; "
                                       "echo '30% reading'; echo '{\"progress\":0.6,\"label\":\"indexing\"}'; "
                                       "echo last words");
    // The tool-progress parser has to take both line forms the command prints, a leading
    // percentage and a JSON object.
    startShim(shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME_PARSER"), QStringLiteral("tool-progress")},
                               {QStringLiteral("QUILLMAR_RUNTIME_CMD"), QStringLiteral("/bin/sh")},
                               {QStringLiteral("QUILLMAR_RUNTIME_ARGS"), jsonArray({QStringLiteral("-c"), job})},
                               {QStringLiteral("QUILLMAR_PREBUILD_CMD"), QStringLiteral("/bin/sh")},
                               {QStringLiteral("QUILLMAR_PREBUILD_ARGS"),
                                jsonArray({QStringLiteral("-c"), QStringLiteral("echo '50% preparing'; touch prebuilt.txt")})},
                               {QStringLiteral("QUILLMAR_WORKSPACE_FILES"), files}}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    EXPECT_EQ(handle->workerName(), QStringLiteral("box-1"));
    EXPECT_EQ(handle->manifest().provider, AgentProvider::deterministic);

    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_TRUE(finishedWith(all<WorkerEventKind::FinishedTask>(), true, QStringLiteral("The command finished")))
        << all<WorkerEventKind::FinishedTask>().value(0).summary.value_or(QString()).toStdString();
    const QList<WorkerEventKind::Progress> progress = all<WorkerEventKind::Progress>();
    // Three lines carry progress: the prebuild's 50% becomes 0.5, the command's 30% becomes 0.3,
    // and the JSON 0.6 is taken as it is. The prebuild's comes first although its value is higher
    // than the next, so the order is that of running, not of size. "last words" adds no event.
    ASSERT_EQ(progress.size(), 3) << kindNames().toStdString();
    EXPECT_EQ(progress[0], (WorkerEventKind::Progress{0.5, QStringLiteral("preparing")}));
    EXPECT_EQ(progress[1], (WorkerEventKind::Progress{0.3, QStringLiteral("reading")}));
    EXPECT_EQ(progress[2], (WorkerEventKind::Progress{0.6, QStringLiteral("indexing")}));
    const std::optional<QString> output = handle->takePendingAutomationOutput();
    ASSERT_TRUE(output.has_value());
    // Only the tail is compared, so the test does not fix what else the collected output holds.
    EXPECT_TRUE(output->endsWith(QStringLiteral("last words\n")));

    QFile written(QDir(workFolder()).filePath(QStringLiteral(".mcp.json")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "{\"cwd\":\"" + workFolder().toUtf8() + "\"}");
    // Masks out the owner's read and write bits and expects nothing to remain. A file with mode
    // 0600 passes, while 0644 leaves the group and other read bits and fails.
    EXPECT_EQ(written.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    // Hidden entries are counted too, so a dot file written through the link would also be
    // noticed.
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_FALSE(QFileInfo::exists(app.filePath(QStringLiteral("escape.txt"))));
    const QList<WorkerEventKind::Error> errors = all<WorkerEventKind::Error>();
    ASSERT_EQ(errors.size(), 2) << kindNames().toStdString();
    // The two messages are joined, so the checks do not depend on which refusal was reported
    // first.
    const QString said = errors[0].message + u'\n' + errors[1].message;
    EXPECT_TRUE(said.contains(QStringLiteral("\"linked/evil.txt\" passes through a symbolic link"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"../escape.txt\" climbs out with \"..\""))) << said.toStdString();
    EXPECT_FALSE(shimErrors().contains(kGatewayToken.toUtf8()));
}

// Uses an endless command whose progress ticks act as a pulse: they must stop while paused, go on
// after the resume, and end with the stop.
TEST_F(ShimJob, PauseHoldsTheCommandAndStopEndsIt)
{
    const QString ticking = QStringLiteral("i=0; while true; do i=$((i+1)); echo \"$i% tick\"; sleep 0.1; done");
    startShim(shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME_CMD"), QStringLiteral("/bin/sh")},
                               {QStringLiteral("QUILLMAR_RUNTIME_ARGS"), jsonArray({QStringLiteral("-c"), ticking})}}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    // Three ticks show that the command is really running before it is paused.
    ASSERT_TRUE(waitFor<WorkerEventKind::Progress>(3));

    QCoro::waitFor(handle->handle(WorkerCommand::pause(handle->workerID())));
    ASSERT_TRUE(waitFor<WorkerEventKind::Paused>()) << kindNames().toStdString();
    // Lines read before the stop may still arrive; after that nothing moves.
    waitForEvents([](const QList<WorkerEvent>&) { return false; }, 1000);
    // The count is taken after a one-second drain whose predicate is never true. A second such
    // wait must then leave it unchanged, which at a tick every 0.1 seconds would otherwise grow by
    // about ten.
    const qsizetype held = all<WorkerEventKind::Progress>().size();
    waitForEvents([](const QList<WorkerEvent>&) { return false; }, 1000);
    EXPECT_EQ(all<WorkerEventKind::Progress>().size(), held);

    QCoro::waitFor(handle->handle(WorkerCommand::resume(handle->workerID())));
    ASSERT_TRUE(waitFor<WorkerEventKind::Resumed>());
    // The held events still count, so the target lies above them: with 8 held, this waits for the
    // tenth.
    EXPECT_TRUE(waitFor<WorkerEventKind::Progress>(static_cast<int>(held) + 2));

    QCoro::waitFor(handle->handle(WorkerCommand::stop(handle->workerID())));
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString();
    // A stop on request ends the task as unsuccessful, with its own summary instead of the one for
    // a finished command.
    EXPECT_TRUE(finishedWith(all<WorkerEventKind::FinishedTask>(), false, QStringLiteral("The command was stopped")));
    // The shim stays registered for the next instruction.
    EXPECT_EQ(shim.state(), QProcess::Running);
    EXPECT_TRUE(gateway->isLive(handle->workerID()));
}

// Progress events travel from the shim to the gateway and the stop command travels back, so both
// directions of the socket are used before the shim is ended.
TEST_F(ShimJob, OverAWebSocketTheFramesGoBothWaysAndTheSessionEndsWithTheShim)
{
    const QString ticking = QStringLiteral("while true; do echo '10% tick'; sleep 0.1; done");
    startShim(shimEnvironment({{QStringLiteral("QUILLMAR_INGEST_TRANSPORT"), QStringLiteral("ws")},
                               {QStringLiteral("QUILLMAR_RUNTIME_CMD"), QStringLiteral("/bin/sh")},
                               {QStringLiteral("QUILLMAR_RUNTIME_ARGS"), jsonArray({QStringLiteral("-c"), ticking})}}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    ASSERT_TRUE(waitFor<WorkerEventKind::Progress>(2)) << kindNames().toStdString();
    QCoro::waitFor(handle->handle(WorkerCommand::stop(handle->workerID())));
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString();
    EXPECT_TRUE(finishedWith(all<WorkerEventKind::FinishedTask>(), false, QStringLiteral("The command was stopped")));
    shim.terminate();
    ASSERT_TRUE(waitForExit(60000));
    // The gateway may notice the closed session a little after the process has gone, so the state
    // is polled.
    EXPECT_TRUE(tests::waitUntil([&] { return !gateway->isLive(handle->workerID()); }, 60000));
}

// Wrong settings do not keep the shim from registering. It reports each of them as an Error event,
// skips the prebuild and stays able to take a prompt.
TEST_F(ShimJob, BadVariablesAndAnUnknownRuntimeAreReportedAsErrors)
{
    // Both JSON values parse but have the wrong shape: the files are an array instead of an
    // object, and the prebuild arguments hold the number 1 among the texts.
    startShim(shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME"), QStringLiteral("aider")},
                               {QStringLiteral("QUILLMAR_WORKSPACE_FILES"), QStringLiteral("[\"a\"]")},
                               {QStringLiteral("QUILLMAR_PREBUILD_CMD"), QStringLiteral("/bin/touch")},
                               {QStringLiteral("QUILLMAR_PREBUILD_ARGS"), QStringLiteral("[\"ran\", 1]")}}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString();
    // The prompt makes the shim turn to the runtime it does not know; the second Idle shows that
    // it has dealt with it.
    QCoro::waitFor(handle->sendPrompt(QStringLiteral("Hello")));
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>(2)) << kindNames().toStdString();

    const QList<WorkerEventKind::Error> errors = all<WorkerEventKind::Error>();
    // The order matters to the checks below: first the files, then the prebuild arguments, and the
    // unknown runtime last.
    ASSERT_EQ(errors.size(), 3) << kindNames().toStdString();
    EXPECT_TRUE(errors[0].message.contains(QStringLiteral("QUILLMAR_WORKSPACE_FILES is not a JSON object")));
    EXPECT_TRUE(errors[1].message.contains(QStringLiteral("QUILLMAR_PREBUILD_ARGS is not a JSON array of texts")));
    EXPECT_TRUE(errors[2].message.contains(QStringLiteral("\"aider\""))) << errors[2].message.toStdString();
    // The file "ran" would exist if the shim had dropped the bad argument and run the prebuild
    // with the rest.
    EXPECT_FALSE(QFileInfo::exists(QDir(workFolder()).filePath(QStringLiteral("ran"))));
    EXPECT_TRUE(all<WorkerEventKind::FinishedTask>().isEmpty());
}

// Swaps the runtime of an idle worker and checks that its files get the same path rules as those
// given at boot.
TEST_F(ShimJob, ARuntimeSwapWritesItsFilesByTheSameRules)
{
    startShim(shimEnvironment({}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>());
    // The swap also names another ingest token. Events must still arrive through the same handle
    // afterwards, so the running session has to outlive that value.
    handle->swapRuntime(QStringLiteral("aider"), {{QStringLiteral("QUILLMAR_INGEST_TOKEN"), QStringLiteral("swapped")}},
                        {{QStringLiteral("docs/brief.md"), QStringLiteral("# Brief\n")}, {QStringLiteral("/etc/evil"), QStringLiteral("no")}},
                        QString(), false);
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>(2)) << kindNames().toStdString();
    QFile brief(QDir(workFolder()).filePath(QStringLiteral("docs/brief.md")));
    ASSERT_TRUE(brief.open(QIODevice::ReadOnly));
    EXPECT_EQ(brief.readAll(), "# Brief\n");
    const QList<WorkerEventKind::Error> errors = all<WorkerEventKind::Error>();
    // The absolute path gives the single error. The relative one is written although its folder
    // docs is not created by the test.
    ASSERT_EQ(errors.size(), 1) << kindNames().toStdString();
    EXPECT_TRUE(errors[0].message.contains(QStringLiteral("\"/etc/evil\" is absolute"))) << errors[0].message.toStdString();
    // The swapped-in runtime is the one a prompt now meets.
    QCoro::waitFor(handle->sendPrompt(QStringLiteral("Hello")));
    ASSERT_TRUE(waitFor<WorkerEventKind::Error>(2)) << kindNames().toStdString();
    EXPECT_TRUE(all<WorkerEventKind::Error>().last().message.contains(QStringLiteral("\"aider\"")));
}

// A refused registration is final: the shim exits with status 1 and prints exactly one line, which
// names the HTTP status but does not repeat the token it was given.
TEST_F(ShimJob, AWrongTokenEndsTheShimWithOneLine)
{
    const QString wrong = QStringLiteral("not-the-token-0123");
    startShim(shimEnvironment({}, wrong));
    ASSERT_TRUE(waitForExit(60000));
    EXPECT_EQ(shim.exitCode(), 1);
    const QByteArray errors = shimErrors();
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("registration refused: HTTP 401 unauthorized")) << errors.toStdString();
    EXPECT_FALSE(errors.contains(wrong.toUtf8()));
    EXPECT_TRUE(registered.isEmpty());
}

TEST_F(ShimJob, WaitsForAGatewayThatIsNotUpYet)
{
    // A free port, then the fixture's gateway stopped: the shim boots while nothing listens.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe is closed again so that the shim's
    // first connections find no listener there.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 later = probe.serverPort();
    probe.close();
    QProcessEnvironment environment = shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME_CMD"), QStringLiteral("/bin/true")}});
    // Replaces the address of the fixture's gateway, which is still running at this point, with
    // the port nobody listens on yet.
    environment.insert(QStringLiteral("QUILLMAR_INGEST_URL"), QStringLiteral("http://127.0.0.1:%1").arg(later));
    startShim(environment);
    // A false result is the wanted one: the shim is still trying after two seconds and has not
    // given up.
    EXPECT_FALSE(waitForExit(2000));
    EXPECT_EQ(shim.state(), QProcess::Running);

    gateway->stop();
    gateway = ingest::ExternalRuntimeGateway::create(kGatewayToken, std::chrono::seconds(300), clock);
    // The new gateway has none of the callbacks set on the old one. This one fills the registered
    // list and must be set before start, because the waiting shim may register as soon as the port
    // opens.
    gateway->setOnRuntimeRegistered(
        [this](std::shared_ptr<ingest::ExternalWorkerHandle> handle, const QString&) { registered.append(std::move(handle)); });
    // start returns the port it bound; a different one would leave the shim knocking at the wrong
    // address.
    ASSERT_EQ(gateway->start(later, ingest::ExternalRuntimeGateway::BindHost::loopback()), later);
    ASSERT_NE(awaitRegistration(), nullptr) << shimErrors().toStdString();
    EXPECT_TRUE(waitFor<WorkerEventKind::FinishedTask>()) << kindNames().toStdString();
}

// A requested end counts as a normal one: status 0, unlike the refused token's 1, and the gateway
// no longer holds the worker as live.
TEST_F(ShimJob, SigtermDetachesTheWorker)
{
    startShim(shimEnvironment({}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(waitFor<WorkerEventKind::Idle>());
    shim.terminate();
    ASSERT_TRUE(waitForExit(60000));
    EXPECT_EQ(shim.exitCode(), 0);
    EXPECT_TRUE(tests::waitUntil([&] { return !gateway->isLive(handle->workerID()); }, 60000));
}

// --- Install mode with stand-ins that record their arguments.
class ShimInstall : public ShimOnHost {
protected:
    void SetUp() override
    {
        ShimOnHost::SetUp();
        // A skip or failure in the base SetUp does not stop this one by itself, and app may not be
        // ready then.
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString bin = app.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // Each name gets the same script, which finds out by its own file name which program it
        // plays. It appends one line per call to $RECORD, with each argument in angle brackets, so
        // that argument boundaries can be seen.
        for (const char* name : {"apt-get", "pip", "npm", "rustc", "go", "python3", "uv", "rustup"}) {
            QFile script(bin + u'/' + QLatin1String(name));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // A stand-in fails for an argument "fail-me"; it records every call. The
            // toolchains print the version Debian's packages hold.
            script.write("#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" >> \"$RECORD\"\nfor a in \"$@\"; do printf ' <%s>' \"$a\" >> "
                         "\"$RECORD\"; done\necho >> \"$RECORD\"\nfor a in \"$@\"; do [ \"$a\" = fail-me ] && exit 1; done\n"
                         "case \"$(basename \"$0\")\" in rustc) echo 'rustc 1.96.0 (deb12u2)';; go) echo 'go version go1.19.8 "
                         "linux/amd64';; python3) echo 'Python 3.11.2';; esac\nexit 0\n");
            // Closed before any run, so that the content is on disk; Linux also refuses to execute
            // a file that is still open for writing.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    int install(const QMap<QString, QString>& variables)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), app.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
        environment.insert(QStringLiteral("RECORD"), record());
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.insert(it.key(), it.value());
        startShim(environment, {QStringLiteral("--install-only")});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns int.
        EXPECT_TRUE(waitForExit(30000));
        return shim.exitCode();
    }

    [[nodiscard]] QString record() const { return app.filePath(QStringLiteral("calls")); }
    [[nodiscard]] QStringList calls() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST_F(ShimInstall, RunsEachInstallerWithItsArgumentVector)
{
    // The list is split on mixed blanks and tabs, with those at the ends ignored: " curl\tgit  "
    // gives curl and git.
    EXPECT_EQ(install({{QStringLiteral("QUILLMAR_SETUP_APT"), QStringLiteral(" curl\tgit  ")},
                       {QStringLiteral("QUILLMAR_SETUP_PIP"), QStringLiteral("requests>=2,<3")},
                       {QStringLiteral("QUILLMAR_SETUP_NPM"), QStringLiteral("left-pad@1.3.0")},
                       {QStringLiteral("QUILLMAR_TOOLCHAINS"), QStringLiteral("rust@1.90")}}),
              0)
        << shimErrors().toStdString();
    // Fixes the order as well as the arguments. The rust toolchain becomes two packages joined to
    // the one apt-get install, and its version is checked right after. The "--" ends the options
    // before the names, and requests>=2,<3 stays a single argument, so no shell has read its < and
    // > as redirections.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("apt-get <update>"),
                                    QStringLiteral("apt-get <install> <-y> <--no-install-recommends> <--> <curl> <git> "
                                                   "<rustc-web> <cargo-web>"),
                                    QStringLiteral("rustc <--version>"),
                                    QStringLiteral("pip <install> <--no-cache-dir> <--> <requests>=2,<3>"),
                                    QStringLiteral("npm <install> <--global> <--no-fund> <--no-audit> <--> <left-pad@1.3.0>")}));
}

// A toolchain Debian does not hold at the version asked for is refused by name, and nothing
// runs: no installer, no download. One that is older than the recipe's after its install fails.
TEST_F(ShimInstall, AToolchainDebianDoesNotHoldIsRefusedByNameAndRunsNothing)
{
    // In the last case rust alone could be installed, yet the python entry next to it makes the
    // whole run fail.
    const std::pair<const char*, QString> cases[] = {
        {"go@1.26", u"install: refused QUILLMAR_TOOLCHAINS: \"go@1.26\" is not installed here: Debian's golang is 1.19"_s},
        {"uv", u"install: refused QUILLMAR_TOOLCHAINS: \"uv\" is not installed here: Debian does not package uv"_s},
        {"rust@1.90 python@3.12", u"\"python@3.12\" is not installed here: Debian's python3 is 3.11"_s},
    };
    for (const auto& [toolchains, reason] : cases) {
        QFile::remove(record());
        EXPECT_EQ(install({{QStringLiteral("QUILLMAR_SETUP_APT"), QStringLiteral("git")},
                           {QStringLiteral("QUILLMAR_TOOLCHAINS"), QString::fromLatin1(toolchains)}}),
                  1)
            << toolchains;
        // Even the valid git package is not installed, so the toolchains are judged before the
        // first installer is called.
        EXPECT_TRUE(calls().isEmpty()) << toolchains << ": " << calls().join(u'|').toStdString();
        EXPECT_TRUE(QString::fromUtf8(shimErrors()).contains(reason)) << shimErrors().toStdString();
    }

    QFile::remove(record());
    QFile rustc(app.filePath(u"bin/rustc"_s));
    ASSERT_TRUE(rustc.open(QIODevice::WriteOnly));
    rustc.write("#!/bin/sh\necho 'rustc 1.85.0'\n");
    rustc.close();
    EXPECT_EQ(install({{QStringLiteral("QUILLMAR_TOOLCHAINS"), QStringLiteral("rust@1.90")}}), 1);
    EXPECT_TRUE(QString::fromUtf8(shimErrors()).contains(u"install: rust@1.90: failed (the installed version (1.85.0) is older than 1.90)"_s))
        << shimErrors().toStdString();
}

TEST_F(ShimInstall, AFailingStepGivesANonZeroExitAfterItsRetries)
{
    EXPECT_NE(install({{QStringLiteral("QUILLMAR_SETUP_NPM"), QStringLiteral("fail-me")},
                       {QStringLiteral("QUILLMAR_SETUP_PIP"), QStringLiteral("fine")}}),
              0);
    const QStringList made = calls();
    // The failing command is tried three times in all, each with the same arguments.
    EXPECT_EQ(made.count(QStringLiteral("npm <install> <--global> <--no-fund> <--no-audit> <--> <fail-me>")), 3);
    // The other installer has its call too; contains leaves open whether it came before or after
    // the npm attempts.
    EXPECT_TRUE(made.contains(QStringLiteral("pip <install> <--no-cache-dir> <--> <fine>")));
}

// At boot as in install mode: a failed step ends the shim with status 1 and no work done, the
// companion told why first.
TEST_F(ShimInstall, AFailedInstallAtBootIsReportedAndEndsTheBox)
{
    // The runtime command would create the file "ran", whose absence at the end shows that no work
    // was begun.
    QProcessEnvironment environment = shimEnvironment({{QStringLiteral("QUILLMAR_SETUP_NPM"), QStringLiteral("fail-me")},
                                                       {QStringLiteral("QUILLMAR_RUNTIME_CMD"), QStringLiteral("/bin/touch")},
                                                       {QStringLiteral("QUILLMAR_RUNTIME_ARGS"), QStringLiteral("[\"ran\"]")}});
    environment.insert(QStringLiteral("PATH"), app.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("RECORD"), record());
    startShim(environment);
    ASSERT_TRUE(waitForExit(30000));
    EXPECT_EQ(shim.exitCode(), 1);
    // The process has already ended here. The registration and the events it sent before exiting
    // must still be there to read, which shows that it reported before it left.
    ASSERT_NE(awaitRegistration(), nullptr) << shimErrors().toStdString();
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>()) << kindNames().toStdString();
    // The same text is expected as the error's message and as the task's summary, so either one
    // alone tells the reason.
    const QString reason = QStringLiteral("The setup did not complete: npm install fail-me: exit status 1.");
    EXPECT_EQ(all<WorkerEventKind::Error>().value(0).message, reason);
    EXPECT_FALSE(all<WorkerEventKind::FinishedTask>().front().success);
    EXPECT_EQ(all<WorkerEventKind::FinishedTask>().front().summary, reason);
    EXPECT_FALSE(QFileInfo::exists(QDir(workFolder()).filePath(QStringLiteral("ran"))));
}

// Each list holds an entry that is not a plain package name: an option, a short option, and a name
// with a semicolon. One such entry stops every installer, including those with valid lists.
TEST_F(ShimInstall, ARefusedEntryRunsNothing)
{
    for (const auto& [variable, list] : {std::pair{"QUILLMAR_SETUP_PIP", "requests --index-url=x"},
                                         std::pair{"QUILLMAR_SETUP_APT", "curl -o"},
                                         std::pair{"QUILLMAR_SETUP_NPM", "left-pad;id"}}) {
        // In the apt case the variable is named twice. QMap inserts in order and the later value
        // replaces the first, so "curl -o" is what the shim gets.
        EXPECT_NE(install({{QStringLiteral("QUILLMAR_SETUP_APT"), QStringLiteral("git")},
                           {QString::fromLatin1(variable), QString::fromLatin1(list)}}),
                  0)
            << variable;
        EXPECT_TRUE(calls().isEmpty()) << variable << ": " << calls().join(u'|').toStdString();
    }
}

} // namespace

namespace {

// The SDK's host capability call, from a box's point of view: the URL the environment names,
// the ingest token as the bearer credential.
TEST_F(ShimJob, TheSdkAsksTheHostCapabilityRoute)
{
    QByteArray asked;
    // The handler keeps the body it was given and answers with a fixed one, so that both
    // directions can be compared below. It writes to a local of the test, which outlives the
    // process that asks.
    gateway->setOnHostCapability([&](QByteArray received, QString) -> QCoro::Task<QByteArray> {
        asked = received;
        co_return R"({"ok":true})";
    });
    // Under node -e there is no script path in argv, so argv[1] is the first extra argument, the
    // SDK's folder. A failed call prints its message and exits with 1.
    const QString script = QStringLiteral(
        "const { IngestClient } = require(process.argv[1]);"
        "const client = new IngestClient({ url: process.env.QUILLMAR_INGEST_URL, token: process.env.QUILLMAR_INGEST_TOKEN, workerName: 'box-1' });"
        "client.capability(process.env.QUILLMAR_CAPABILITY_URL, { capability: 'speech.stt' })"
        ".then((reply) => { process.stdout.write(JSON.stringify(reply)); }, (error) => { process.stdout.write(error.message); process.exit(1); });");
    QProcessEnvironment environment = shimEnvironment(
        {{QStringLiteral("QUILLMAR_CAPABILITY_URL"), QStringLiteral("http://127.0.0.1:%1/v1/host/capability").arg(port)}});
    shim.setProcessEnvironment(environment);
    // The fixture's process object runs node here instead of the shim, so waitForExit and
    // shimErrors serve this program as well.
    shim.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {QStringLiteral("-e"), script, sourceRoot() + QStringLiteral("/sdk/typescript")});
    ASSERT_TRUE(shim.waitForStarted(60000));
    ASSERT_TRUE(waitForExit(60000));
    EXPECT_EQ(shim.exitCode(), 0) << shimErrors().toStdString();
    EXPECT_EQ(shim.readAllStandardOutput(), R"({"ok":true})");
    EXPECT_EQ(asked, R"({"capability":"speech.stt"})");
}

} // namespace

// Commits one file by hand, leaves a second uncommitted, and lets the shim publish to a local git
// host. The test then compares the reported commit, the pushed branch, the local log and the
// requests the host recorded.
TEST_F(ShimJob, APublishCommitsTheChangeAndPushesItWithTheTokenOnlyInItsHeader)
{
    // The word Secret has no character that URL escaping would change, so looking for it also
    // finds an escaped copy of the token.
    const QString token = QStringLiteral("ghs_publish/Secret+1");
    QTemporaryDir repositories;
    quillmar::testing::LoopbackGitHost host(repositories.path(), token);
    host.start();
    ASSERT_TRUE(host.createRepository(QStringLiteral("tester/case")));
    ASSERT_TRUE(git(workFolder(), {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--initial-branch=main")}));
    ASSERT_TRUE(writeFile(QDir(workFolder()).filePath(QStringLiteral("a.txt")), "one\n"));
    ASSERT_TRUE(git(workFolder(), {QStringLiteral("add"), QStringLiteral("-A")}));
    ASSERT_TRUE(git(workFolder(), {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("start")}));
    // Left uncommitted on purpose: this is the change that the publish has to commit.
    ASSERT_TRUE(writeFile(QDir(workFolder()).filePath(QStringLiteral("b.txt")), "two\n"));

    startShim(shimEnvironment({{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}));
    const auto handle = awaitRegistration();
    ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    handle->publishWorkspace(host.pushURL(QStringLiteral("tester/case")), QStringLiteral("quillmar/case-1"),
                             QStringLiteral("Move the case"));
    // The result of a publish arrives as an Unknown event whose label is the text to read.
    ASSERT_TRUE(waitFor<WorkerEventKind::Unknown>(1, 60000)) << kindNames().toStdString() << shimErrors().toStdString();
    const QString published = all<WorkerEventKind::Unknown>().last().label;
    // Asked from the host itself, so the label is checked against what was really pushed; an empty
    // tip means that the branch never arrived.
    const QString tip = host.branchTip(QStringLiteral("tester/case"), QStringLiteral("quillmar/case-1"));
    ASSERT_FALSE(tip.isEmpty()) << published.toStdString();
    EXPECT_EQ(published, QStringLiteral("Workspace: published %1 to quillmar/case-1").arg(tip));
    QProcess show;
    show.setWorkingDirectory(workFolder());
    show.start(QStringLiteral("git"), {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an <%ae> %s"),
                                       QStringLiteral("--name-only")});
    ASSERT_TRUE(show.waitForFinished(30000));
    // Only b.txt is listed, so the new commit holds just the pending change, under the shim's own
    // author name and not the one used for the first commit.
    EXPECT_EQ(show.readAllStandardOutput(), "Quillmar Move <move@quillmar.invalid> Move the case\n\nb.txt\n");

    const QList<quillmar::testing::RecordedRequest> requests = host.requests();
    ASSERT_FALSE(requests.isEmpty());
    // The token is the password part of HTTP Basic authentication, joined to a user name by a
    // colon and then encoded in Base64.
    const QByteArray expected = "Basic " + QByteArray("x-access-token:" + token.toUtf8()).toBase64();
    // The first request must carry the header too, so the push does not wait for the host to ask
    // for credentials.
    for (const quillmar::testing::RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("authorization"), expected) << request.target.toStdString();
        EXPECT_FALSE(request.target.contains("Secret")) << request.target.toStdString();
    }

    // A refused push answers with git's last line, and the token appears nowhere.
    handle->publishWorkspace(host.pushURL(QStringLiteral("tester/missing")), QStringLiteral("quillmar/case-1"),
                             QStringLiteral("Again"));
    // Counts on from the successful publish, so the second Unknown event is the answer to this
    // one.
    ASSERT_TRUE(waitFor<WorkerEventKind::Unknown>(2, 60000)) << kindNames().toStdString();
    const QString refused = all<WorkerEventKind::Unknown>().last().label;
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Workspace publish failed: "))) << refused.toStdString();
    // The prefix "Workspace publish failed: " is 26 characters long, so a longer label means that
    // a reason follows it.
    EXPECT_GT(refused.size(), 26);
    EXPECT_FALSE(refused.contains(QStringLiteral("Secret"))) << refused.toStdString();
    EXPECT_FALSE(shimErrors().contains("Secret"));
}
