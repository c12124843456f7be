/*
 * Finds a usable container engine, asks whether it runs, and starts or stops Apple Container.
 * Programs are looked up in the given folders first and through `which` after that; detection then
 * settles on one docker-compatible program and keeps the status answers it got on the way.
 * Commands go through the `CommandRunner` the caller passes in, and `runProgram` turns a failure
 * to run them into a value, which ends up as "not found", "unknown" or a failed result.
 * `sharingStatusChecks` wraps such a runner so that equal checks made at the same time share one
 * run.
 */
#include "adapters/Sandbox/ContainerRuntime.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/Wakeup.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QObject>

#include <exception>
#include <memory>
#include <utility>
#include <variant>

QUILLMAR_LOGGING_CATEGORY(lcContainerRuntime, QUILLMAR_LOG_COMPANION, "container-runtime")

namespace quillmar::sandbox::ContainerRuntime {

namespace {

// Both in seconds.
constexpr double kLookupTimeout = 5;
constexpr double kServiceTimeout = 60;

bool isExecutableFile(const QString& path)
{
    // A directory can carry the execute permission too, so being a regular file is tested as well;
    // a symbolic link is judged by its target.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The run's result, or the text of the runner's failure.
using RunOutcome = std::variant<process::CommandResult, QString>;

// Separates "could not be run" (the text) from "ran and failed" (a result with a non-zero exit
// code), which callers treat differently. The parameters are taken by value because the coroutine
// outlives the call expression; references could dangle across the `co_await`.
QCoro::Task<RunOutcome> runProgram(process::CommandRunner runner, QString executable, QStringList arguments,
                                   double timeout)
{
    QString failure;
    try {
        co_return co_await runner.run(executable, arguments, timeout);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    qCInfo(lcContainerRuntime).noquote() << "probe:" << executable << arguments.join(QLatin1Char(' '))
                                         << "could not be run:" << failure;
    co_return failure;
}

QCoro::Task<EngineServiceResult> runService(ContainerEngineStatus status, process::CommandRunner runner,
                                            QString action, QString successMessage)
{
    // For Docker, Colima or an unknown engine there is no service to drive here: that counts as
    // success with an empty message, and no program is run.
    if (!status.engine || !status.executablePath || !container_engine::isAppleContainer(*status.engine))
        co_return EngineServiceResult{true, QString()};
    // Arguments are named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList arguments{QStringLiteral("system"), action};
    const RunOutcome outcome = co_await runProgram(runner, *status.executablePath, arguments, kServiceTimeout);
    if (const auto* failure = std::get_if<QString>(&outcome))
        co_return EngineServiceResult{false, *failure};
    const auto& result = std::get<process::CommandResult>(outcome);
    if (result.exitCode == 0)
        co_return EngineServiceResult{true, successMessage};
    co_return EngineServiceResult{false, result.stderr.trimmed()};
}

// The arguments of the status check `isEngineRunning` makes of an engine.
QStringList statusArguments(bool appleContainer)
{
    // `sharingStatusChecks` recognises a check by comparing its arguments with this list, so
    // `isEngineRunning` has to take its own from here too.
    if (appleContainer)
        return {QStringLiteral("system"), QStringLiteral("status")};
    return {QStringLiteral("info")};
}

// One status check under way, and the callers waiting for its result.
struct SharedCheck {
    // Set once by `endCheck`; from then on either `result` or `failure` holds the outcome.
    bool done = false;
    std::optional<process::CommandResult> result;
    std::exception_ptr failure;
    // Not owned: each points into the suspended coroutine of a waiting caller, and `WaitingCheck`
    // takes it out before that goes away.
    QList<async::Wakeup*> waiters;
};

using ChecksUnderWay = QHash<QString, std::shared_ptr<SharedCheck>>;

// Ends a check's share: a caller from now on starts a new run, and the waiting ones resume
// (from a later turn of the event loop) with what the run gave.
void endCheck(ChecksUnderWay& underWay, const QString& key, const std::shared_ptr<SharedCheck>& check)
{
    // Runs twice for a check that ends normally, from `sharedCheck` and from `LeadingCheck`'s
    // destructor. Comparing the entry first means a newer check under the same key is never
    // removed in place of this one.
    if (underWay.value(key) == check)
        underWay.remove(key);
    if (check->done)
        return;
    check->done = true;
    // The list is emptied before anyone is woken, so a waiter leaving it cannot change the list
    // being walked.
    for (async::Wakeup* waiter : std::exchange(check->waiters, {}))
        waiter->wake();
}

// The leading caller's hold on its check: a run dropped before it ended fails its waiters as
// cancelled instead of leaving them waiting for ever.
struct LeadingCheck {
    LeadingCheck(std::shared_ptr<ChecksUnderWay> underWay, QString key, std::shared_ptr<SharedCheck> check)
        : underWay(std::move(underWay)), key(std::move(key)), check(std::move(check))
    {
    }
    LeadingCheck(const LeadingCheck&) = delete;
    LeadingCheck& operator=(const LeadingCheck&) = delete;
    ~LeadingCheck()
    {
        // After a normal end `done` is set and nothing is left to do. It is still unset when the
        // leading coroutine is destroyed while suspended in its run; the failure must be stored
        // before `endCheck` wakes those who read it.
        if (!check->done)
            check->failure = std::make_exception_ptr(async::AsyncError::cancelled());
        endCheck(*underWay, key, check);
    }

    std::shared_ptr<ChecksUnderWay> underWay;
    QString key;
    std::shared_ptr<SharedCheck> check;
};

// A waiting caller's place in its check's list, given up when the caller goes.
struct WaitingCheck {
    WaitingCheck(std::shared_ptr<SharedCheck> check, async::Wakeup* wakeup) : check(std::move(check)), wakeup(wakeup)
    {
        // The parameter of the same name has been moved from by now, so the list is reached
        // through the member.
        this->check->waiters.append(wakeup);
    }
    WaitingCheck(const WaitingCheck&) = delete;
    WaitingCheck& operator=(const WaitingCheck&) = delete;
    // Finds nothing after `endCheck` has emptied the list; it matters for a caller dropped while
    // still waiting, whose `Wakeup` must not be called later.
    ~WaitingCheck() { check->waiters.removeOne(wakeup); }

    std::shared_ptr<SharedCheck> check;
    async::Wakeup* wakeup;
};

QCoro::Task<process::CommandResult> sharedCheck(std::shared_ptr<ChecksUnderWay> underWay, process::CommandRunner inner,
                                                QString executable, QStringList arguments, double timeout)
{
    // Program and arguments joined by a null character, which cannot occur within a command-line
    // argument, so different lists do not run together as they could with a space. The timeout is
    // not part of the key: a caller that joins waits under the timeout of the first.
    const QString key = (QStringList{executable} + arguments).join(QChar(0));
    if (const std::shared_ptr<SharedCheck> running = underWay->value(key)) {
        QObject context;
        async::Wakeup wakeup(&context);
        // Declared after `wakeup` and so destroyed before it: the pointer leaves the list while it
        // is still valid.
        const WaitingCheck place(running, &wakeup);
        co_await wakeup.changed();
        // `running` is this caller's own reference, so the outcome stays readable although the
        // check has left the table by now.
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return *running->result;
    }
    const auto check = std::make_shared<SharedCheck>();
    // Entered before the first suspension, so a caller arriving while the program runs finds the
    // check and joins it.
    underWay->insert(key, check);
    const LeadingCheck lead(underWay, key, check);
    try {
        check->result = co_await inner.run(std::move(executable), std::move(arguments), timeout);
    } catch (...) {
        // Kept instead of thrown on at once, so that the waiters get the same exception as the
        // leading caller. The outcome has to be stored before `endCheck` wakes them.
        check->failure = std::current_exception();
    }
    endCheck(*underWay, key, check);
    if (check->failure)
        std::rethrow_exception(check->failure);
    co_return *check->result;
}

} // namespace

QStringList searchDirectories()
{
    QStringList folders{QStringLiteral("/usr/local/bin")};
    // Without HOME the path would become "/.local/bin", a folder at the root.
    if (qEnvironmentVariableIsSet("HOME"))
        folders << qEnvironmentVariable("HOME") + QStringLiteral("/.local/bin");
    return folders;
}

QCoro::Task<std::optional<QString>> locate(QString name, QStringList folders, process::CommandRunner runner)
{
    // The order of the folders decides: the first one holding an executable file of that name
    // wins, and `which` is started only when none does.
    for (const QString& folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            co_return candidate;
    }
    co_return co_await which(name, runner);
}

QCoro::Task<std::optional<QString>> which(QString name, process::CommandRunner runner)
{
    const QStringList arguments{name};
    const RunOutcome outcome = co_await runProgram(runner, QStringLiteral("/usr/bin/which"), arguments, kLookupTimeout);
    const auto* result = std::get_if<process::CommandResult>(&outcome);
    // A lookup that could not run counts the same as a name that was not found.
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    // `which` ends its output with a newline, which would otherwise become part of the path.
    const QString path = result->stdout.trimmed();
    // Only an absolute path: the runner runs nothing else.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !isExecutableFile(path))
        co_return std::nullopt;
    co_return path;
}

const EngineAnswer* EngineDetection::answerFor(const ContainerEngineStatus& status) const
{
    if (!status.engine || !status.executablePath)
        return nullptr;
    // Docker and Colima count as the same here because the same program gets the same check.
    // Detection asks before it looks for Colima, so an answer stored under `docker` also serves a
    // `colima` status with the same path. The pointer returned is into `answers` and holds only
    // while that list is unchanged.
    const bool apple = container_engine::isAppleContainer(*status.engine);
    for (const EngineAnswer& answer : answers) {
        if (answer.status.engine && answer.status.executablePath == status.executablePath
            && container_engine::isAppleContainer(*answer.status.engine) == apple)
            return &answer;
    }
    return nullptr;
}

QCoro::Task<LocalEngines> detectEngines(process::CommandRunner runner, QStringList folders)
{
    const EngineDetection detection = co_await detectEnginesWithAnswers(std::move(runner), std::move(folders));
    co_return detection.engines;
}

QCoro::Task<EngineDetection> detectEnginesWithAnswers(process::CommandRunner runner, QStringList folders)
{
    EngineDetection detection;
    // Apple Container is not looked for: "container" here is not that program.
    const std::optional<QString> docker = co_await locate(QStringLiteral("docker"), folders, runner);
    const std::optional<QString> podman = co_await locate(QStringLiteral("podman"), folders, runner);

    // Docker is preferred. With just one of the two installed no check is made, and `answers`
    // stays empty.
    std::optional<QString> program = docker ? docker : podman;
    if (docker && podman) {
        // A docker client without a daemon beside a working Podman: use the one that answers.
        // Statuses are named before the co_await: GCC 12 destroys a braced temporary in one twice.
        const ContainerEngineStatus viaDocker{ContainerEngine::docker, docker};
        const ContainerEngineStatus viaPodman{ContainerEngine::docker, podman};
        const std::optional<bool> dockerRuns = co_await isEngineRunning(viaDocker, runner);
        detection.answers.append(EngineAnswer{viaDocker, dockerRuns});
        // True for "not running" and for "unknown" alike, so Podman gets its chance in both cases.
        // If Podman does not answer either, `program` stays with Docker.
        if (dockerRuns != true) {
            const std::optional<bool> podmanRuns = co_await isEngineRunning(viaPodman, runner);
            detection.answers.append(EngineAnswer{viaPodman, podmanRuns});
            if (podmanRuns == true)
                program = podman;
        }
    }

    std::optional<QString> colima;
    if (docker)
        colima = co_await locate(QStringLiteral("colima"), folders, runner);

    if (program) {
        // Colima is driven through the "docker" client, never through Podman.
        const bool viaColima = colima && program == docker;
        detection.engines.docker = {viaColima ? ContainerEngine::colima : ContainerEngine::docker, program};
    }
    co_return detection;
}

QCoro::Task<ContainerEngineStatus> detect(process::CommandRunner runner, QStringList folders)
{
    const LocalEngines engines = co_await detectEngines(std::move(runner), std::move(folders));
    co_return engines.preferred();
}

QCoro::Task<std::optional<bool>> isEngineRunning(ContainerEngineStatus status, process::CommandRunner runner,
                                                 double timeoutSeconds)
{
    // No value means the question could not be answered: nothing to ask, or a program that could
    // not be run. False means it ran and reported no working engine.
    if (!status.engine || !status.executablePath)
        co_return std::nullopt;
    if (container_engine::isAppleContainer(*status.engine)) {
        const QStringList arguments = statusArguments(true);
        const RunOutcome outcome = co_await runProgram(runner, *status.executablePath, arguments, timeoutSeconds);
        const auto* result = std::get_if<process::CommandResult>(&outcome);
        if (!result)
            co_return std::nullopt;
        if (result->exitCode != 0)
            co_return false;
        // An exit code of 0 is not enough for Apple Container: its words are checked as well, on
        // both output streams and in lower case, and any of the three phrases means it is not
        // running.
        const QString said = (result->stdout + QLatin1Char(' ') + result->stderr).toLower();
        co_return !said.contains(QStringLiteral("not running")) && !said.contains(QStringLiteral("stopped")) &&
            !said.contains(QStringLiteral("no such"));
    }
    const QStringList arguments = statusArguments(false);
    const RunOutcome outcome = co_await runProgram(runner, *status.executablePath, arguments, timeoutSeconds);
    const auto* result = std::get_if<process::CommandResult>(&outcome);
    if (!result)
        co_return std::nullopt;
    co_return result->exitCode == 0;
}

process::CommandRunner sharingStatusChecks(process::CommandRunner inner)
{
    return process::CommandRunner(process::CommandRunner::OptionsRunFunction(
        [inner, underWay = std::make_shared<ChecksUnderWay>()](QString executable, QStringList arguments,
                                                               double timeout, process::CommandOptions options,
                                                               async::CancellationToken cancellation) {
            // Only the Docker family's check: Apple Container is started by this program, and the
            // check after its start must not take the answer of one begun before the start ended.
            const bool statusCheck = arguments == statusArguments(false);
            // A call with its own options or a cancellation token runs alone, since one caller's
            // settings or cancellation must not affect the others sharing a run.
            if (!statusCheck || options != process::CommandOptions() || cancellation.canBeCancelled())
                return inner.run(std::move(executable), std::move(arguments), timeout, std::move(options),
                                 std::move(cancellation));
            return sharedCheck(underWay, inner, std::move(executable), std::move(arguments), timeout);
        }));
}

QCoro::Task<EngineServiceResult> startEngine(ContainerEngineStatus status, process::CommandRunner runner)
{
    co_return co_await runService(std::move(status), std::move(runner), QStringLiteral("start"),
                                  QStringLiteral("Apple Container started."));
}

QCoro::Task<EngineServiceResult> stopEngine(ContainerEngineStatus status, process::CommandRunner runner)
{
    co_return co_await runService(std::move(status), std::move(runner), QStringLiteral("stop"),
                                  QStringLiteral("Apple Container stopped."));
}

QString installHint()
{
    return QStringLiteral(u"Apple Container (macOS 26, Apple Silicon) \u2014 recommended, sandboxed:\n"
                          u"  download from https://github.com/apple/container, install, then: container system start");
}

const QUrl& appleContainerInstallerURL()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QUrl url(QStringLiteral(
        "https://github.com/apple/container/releases/download/1.0.0/container-1.0.0-installer-signed.pkg"));
    return url;
}

} // namespace quillmar::sandbox::ContainerRuntime
