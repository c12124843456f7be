/*
 * Drives a container engine through its command-line program: it checks that the engine runs,
 * starts and inspects workers, builds images, and lists, reclaims and prunes what was left behind.
 * Most public methods hand a copy of the provider to a coroutine in the unnamed namespace, which
 * builds an argument list and gives it to the runner or to the sandbox. Questions and clean-up
 * (exec, image lookup, listing, pruning, health) turn a failed engine run into none, false, an
 * empty list or a log line, while builds and the engine check throw. An image build takes one of
 * three routes, chosen by what the engine's commands support and whether a proxy is given; the two
 * that use a holder container remove it again whether or not the build worked.
 */
#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/ContainerRuntime.h"
#include "adapters/Sandbox/HeldImageBuild.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <exception>

QUILLMAR_LOGGING_CATEGORY(lcContainerProvider, QUILLMAR_LOG_COMPANION, "container-provider")

namespace quillmar::sandbox {

namespace {

// These limits are in seconds, the unit the runner's timeout takes. A build has no constant here:
// its caller gives the limit.
constexpr double kImageInspectTimeout = 30;
constexpr double kDeleteTimeout = 120;
constexpr double kPruneBuilderTimeout = 120;
constexpr double kPruneImagesTimeout = 300;

// The run's result, or none when the runner failed (logged with the sub-command only: the
// rest of a vector may name user paths, never a secret, but there is no need to show it).
QCoro::Task<std::optional<process::CommandResult>> runQuietly(process::CommandRunner runner, QString executable,
                                                              QStringList arguments, double timeout)
{
    // Filled in a handler and logged after it, so both kinds of error share one log line. A run
    // that ends with a non-zero exit code is no failure here: its result is returned and callers
    // must look at `exitCode` themselves.
    QString failure;
    try {
        co_return co_await runner.run(executable, arguments, timeout);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    qCInfo(lcContainerProvider).noquote() << "engine:" << arguments.value(0) << "could not be run:" << failure;
    co_return std::nullopt;
}

// The guard for `runEngine`, which dereferences `executablePath` without a check of its own. Each
// coroutine that calls `runEngine` asks this first and picks its own answer for a missing program.
bool hasProgram(const ContainerRuntimeProvider& provider)
{
    return provider.engineStatus.executablePath.has_value();
}

// Precondition: `hasProgram(self)`. The provider is taken by value so that its runner and status
// live in the coroutine's frame while the engine runs.
QCoro::Task<std::optional<process::CommandResult>> runEngine(ContainerRuntimeProvider self, QStringList arguments,
                                                             double timeout)
{
    co_return co_await runQuietly(self.runner, *self.engineStatus.executablePath, std::move(arguments), timeout);
}

// Returns when the engine can be used and throws otherwise. Apple Container's service is started
// from here when needed; an engine of the Docker family is only asked, and the user is told to
// start it.
QCoro::Task<> ensureRunning(ContainerRuntimeProvider self)
{
    const ContainerEngineStatus status = self.engineStatus;
    if (!status.engine || !status.executablePath)
        throw ContainerProviderError::engineUnavailable();
    const std::optional<bool> running = co_await ContainerRuntime::isEngineRunning(status, self.runner);
    if (!container_engine::isAppleContainer(*status.engine)) {
        // The answer has three values, and none compares unequal to false. So only a definite "not
        // running" throws; when it can't be told, the work goes on and the next engine command
        // shows the problem.
        if (running == false) {
            throw ContainerProviderError::engineStartFailed(container_engine::displayName(*status.engine)
                                                            + QStringLiteral(u" isn't running \u2014 start it, then try again."));
        }
        co_return;
    }
    // Here none compares unequal to true, so an answer that can't be told leads to a start
    // attempt, just as "not running" does.
    if (running == true)
        co_return;
    const ContainerRuntime::EngineServiceResult started = co_await ContainerRuntime::startEngine(status, self.runner);
    if (started.succeeded)
        co_return;
    // A start can report failure although the service is up, for instance when something else
    // started it meanwhile. The second check decides, and the start's own message is used only
    // when the engine still doesn't answer as running.
    const std::optional<bool> again = co_await ContainerRuntime::isEngineRunning(status, self.runner);
    if (again == true)
        co_return;
    throw ContainerProviderError::engineStartFailed(started.message);
}

// Translates the worker's description into a run of its image. The entrypoint and command are not
// set here, so they stay at the run description's defaults. A failure of the sandbox's run reaches
// the caller as an exception, unlike in `runOnceIn`.
QCoro::Task<QString> startWorkerIn(ContainerRuntimeProvider self, ContainerWorkerSpec spec, IngestEndpoint endpoint)
{
    ContainerRunSpec run;
    run.image = spec.image;
    run.name = spec.name;
    run.environment = ContainerRuntimeProvider::workerEnvironment(spec, endpoint);
    run.cpus = spec.cpus;
    run.memory = spec.memory;
    run.detached = true;
    run.mounts = spec.mounts;
    run.readOnlyMounts = spec.readOnlyMounts;
    run.labels = spec.labels;
    run.network = spec.network;
    run.hostPorts = spec.hostPorts;
    run.hostAddress = spec.hostAddress;
    run.loopbackPorts = spec.loopbackPorts;
    co_return co_await self.sandbox.run(std::move(run));
}

// None stands for a missing program, a refused name or a runner failure alike. A command that ran
// and failed inside the container still gives a result, with its exit code.
QCoro::Task<std::optional<process::CommandResult>> execIn(ContainerRuntimeProvider self, QString name,
                                                          QStringList arguments, double timeout)
{
    // A name read as an option would change what exec does.
    if (!hasProgram(self) || !ContainerSandbox::isValidContainerName(name))
        co_return std::nullopt;
    // Named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList execArguments = QStringList{QStringLiteral("exec"), name} + arguments;
    co_return co_await runEngine(self, execArguments, timeout);
}

QCoro::Task<std::optional<QString>> execOutput(ContainerRuntimeProvider self, QString name, QStringList arguments,
                                               double timeout)
{
    const std::optional<process::CommandResult> result = co_await execIn(self, name, arguments, timeout);
    // Because failures give none, an empty string from here means that the command succeeded and
    // printed nothing but white space.
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return result->stdout.trimmed();
}

QCoro::Task<bool> execSucceedsIn(ContainerRuntimeProvider self, QString name, QStringList arguments, double timeout)
{
    const std::optional<process::CommandResult> result = co_await execIn(self, name, arguments, timeout);
    co_return result && result->exitCode == 0;
}

// Nothing awaits this task, so a failure has no caller to reach and is logged instead. The
// parameters are values because the caller's frame may be gone before the removal ends.
QCoro::Task<> removeInBackground(ContainerSandbox sandbox, QString name)
{
    try {
        co_await sandbox.stopAndRemove(name);
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "run-once: removing" << name << "failed:" << error.what();
    }
}

// Runs a container for its output and then removes it. The removal is started even when the run
// failed, since a failed run may have left a container behind, and the output is returned without
// waiting for it.
QCoro::Task<std::optional<QString>> runOnceIn(ContainerRuntimeProvider self, ContainerRunSpec run)
{
    if (!hasProgram(self))
        co_return std::nullopt;
    // Copied before `run` is moved into the sandbox; the log line and the removal below still need
    // the name.
    const QString name = run.name;
    std::optional<QString> output;
    try {
        output = co_await self.sandbox.run(std::move(run));
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "run-once:" << name << "failed:" << error.what();
    }
    // Not awaited: the task runs on by itself once this one returns.
    [[maybe_unused]] auto removal = removeInBackground(self.sandbox, name);
    co_return output;
}

// True only when the engine confirmed the image with exit code 0. False also covers a missing
// program, a refused image name and an inspection that could not be run, so it doesn't prove that
// the image is absent.
QCoro::Task<bool> imageExistsIn(ContainerRuntimeProvider self, QString image)
{
    if (!hasProgram(self) || !ContainerSandbox::isValidImage(image))
        co_return false;
    const QStringList arguments{QStringLiteral("image"), QStringLiteral("inspect"), image};
    const std::optional<process::CommandResult> result = co_await runEngine(self, arguments, kImageInspectTimeout);
    co_return result && result->exitCode == 0;
}

// The largest Dockerfile a held build reads.
constexpr qint64 kDockerfileMaxBytes = 1 << 20;
// What a holder runs while the build's steps are run into it: nothing but waiting.
const QStringList kHolderWait{QStringLiteral("-c"), QStringLiteral("while sleep 3600; do :; done")};

// The seconds left before `deadline`, at least one.
double secondsLeft(const QDeadlineTimer& deadline)
{
    // `remainingTime` is in milliseconds and is 0 once the deadline has passed: 90500 gives 90.5
    // seconds, 0 gives 1. An expired deadline therefore still grants a second, which is why the
    // step loop of `heldBuildIn` tests `hasExpired` itself.
    return std::max<double>(1, double(deadline.remainingTime()) / 1000);
}

// A step's failure: what the engine said, else its output's end.
QString stepFailure(const QString& what, const process::CommandResult& result)
{
    // The end of the text is kept, because a long log usually closes with the error: up to 4000
    // characters of stderr, or up to 2000 of stdout when stderr is blank. With both blank the
    // message stops at the exit code, as in "the commit failed (exit code 2)".
    const QString said = result.stderr.trimmed().isEmpty() ? result.stdout.trimmed().right(2000)
                                                           : result.stderr.trimmed().right(4000);
    return what + u" failed (exit code " + QString::number(result.exitCode) + u")" + (said.isEmpty() ? QString() : u": " + said);
}

// The "ENTRYPOINT …" or "CMD …" change line that keeps an image's own, from its inspected JSON;
// none when it has none.
std::optional<QString> keptConfiguration(const QString& instruction, const QString& json)
{
    // With "ENTRYPOINT", the text `["/init","-v"]` becomes `ENTRYPOINT ["/init","-v"]`. The engine
    // prints `null` for an unset value, which is not an array, and so gives none, as do `[]` and
    // an empty text.
    const QJsonDocument document = QJsonDocument::fromJson(json.trimmed().toUtf8());
    if (!document.isArray() || document.array().isEmpty())
        return std::nullopt;
    return instruction + u' ' + QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A label's value inside a change line's double quotes.
QString escapedLabelValue(QString value)
{
    // Backslashes must be doubled first. The other way round, the backslash added before each
    // quote would be doubled too, and the quote would end the value early. For example `a"b\c`
    // becomes `a\"b\\c`.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'"', QStringLiteral("\\\""));
    return value;
}

// The build of `dockerfilePath` run in a holder box (`ContainerCommands::buildsInHolder`).
QCoro::Task<> heldBuildIn(ContainerRuntimeProvider self, QString tag, QString contextPath, QString dockerfilePath,
                          double timeout, ContainerLabels labels, bool offline, std::optional<ImageBuildProxy> proxy,
                          std::optional<quint16> proxyPort, QString holderName)
{
    // One deadline covers the whole build: each exec, copy and the commit get what is left of it,
    // not a fresh `timeout`.
    const QDeadlineTimer deadline(qint64(timeout * 1000));
    QFile file(dockerfilePath);
    // The size is tested before reading, so an oversized file is never loaded. A file of exactly
    // 1048576 bytes is still accepted.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kDockerfileMaxBytes)
        throw ContainerProviderError::buildFailed(u"the Dockerfile " + dockerfilePath + u" could not be read");
    // The Dockerfile is planned before the engine is asked for anything, so a refused one leaves
    // no container to clean up.
    const HeldBuildPlan plan = planHeldBuild(QString::fromUtf8(file.readAll()));
    file.close();
    if (!plan.refusal.isEmpty())
        throw ContainerProviderError::buildFailed(u"the Dockerfile can't be built here: " + plan.refusal);
    const QString executable = *self.engineStatus.executablePath;
    // Nothing is pulled: a pull would go past the proxy, and the build's base is this computer's.
    const QStringList inspect{QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
                              QStringLiteral("{{json .Config.Entrypoint}}\t{{json .Config.Cmd}}"), plan.baseImage};
    // The name comes from the Dockerfile and stands as a positional argument of the inspection,
    // where a text starting with a dash would be read as an option.
    if (!ContainerSandbox::isValidImage(plan.baseImage))
        throw ContainerProviderError::buildFailed(QStringLiteral("the Dockerfile's base image is not valid"));
    // Goes to the runner directly, so a failure to run the program is thrown rather than turned
    // into none. No holder exists yet, and the exception may leave this function without clean-up.
    const process::CommandResult base = co_await self.runner.run(executable, inspect, kImageInspectTimeout);
    if (base.exitCode != 0)
        throw ContainerProviderError::buildFailed(u"its base image " + plan.baseImage
                                                  + u" is not on this computer (nothing is pulled)");
    // Field 0 is the entrypoint and field 1 the command. JSON writes a tab inside a string as an
    // escape, so a raw tab is always the separator. `value()` gives an empty string for a missing
    // field, which `keptConfiguration` reads as "none".
    const QStringList kept = base.stdout.trimmed().split(u'\t');

    ContainerRunSpec holder;
    holder.image = plan.baseImage;
    holder.name = holderName;
    // The commit keeps the holder's entrypoint and command where the change lines set none, and
    // an empty one sets none: so the holder's wait replaces the base image's entrypoint only
    // when the image has one (put back by the commit), and is its command otherwise. A base
    // image with neither, built by a Dockerfile that sets neither, keeps the wait as its command.
    const std::optional<QString> keptEntrypoint = keptConfiguration(QStringLiteral("ENTRYPOINT"), kept.value(0));
    // Both branches end up running `/bin/sh -c` with the wait loop; they differ in whether the
    // shell is given as the entrypoint or as the first word of the command.
    if (keptEntrypoint) {
        holder.entrypoint = QStringLiteral("/bin/sh");
        holder.command = kHolderWait;
    } else {
        holder.command = QStringList{QStringLiteral("/bin/sh")} + kHolderWait;
    }
    holder.detached = true;
    holder.labels = labels;
    // With a proxy the holder also starts without a network. It is connected further down, before
    // the first step runs, so that no default network is open to the build in between.
    holder.network = offline || proxy ? ContainerNetwork::none : ContainerNetwork::engineDefault;

    // Programs differ in whether they read the upper-case or the lower-case names, so both are
    // set. The NO_PROXY names are emptied so that exceptions set by the base image or the
    // Dockerfile can't lead a step around the proxy. Without a proxy the map stays empty and
    // changes nothing.
    QMap<QString, QString> proxyVariables;
    if (proxy) {
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            proxyVariables.insert(QString::fromLatin1(name), proxy->proxyURL);
        for (const char* name : {"NO_PROXY", "no_proxy", "FTP_PROXY", "ftp_proxy"})
            proxyVariables.insert(QString::fromLatin1(name), QString());
    }
    // Runs one command in the holder. This is a coroutine that takes its parameters and captures
    // by reference, so callers must await it at once and pass objects that outlive the await. An
    // empty environment, work folder or user leaves out the matching option.
    const auto inHolder = [&](const QStringList& arguments, const QMap<QString, QString>& environment,
                              const QString& workdir, const QString& user) -> QCoro::Task<process::CommandResult> {
        QStringList exec{QStringLiteral("exec")};
        std::optional<QString> envFile;
        if (!environment.isEmpty()) {
            // In a file, never on a command line: the proxy's URL carries its token.
            envFile = ContainerSandbox::writeEnvFile(environment);
            exec << QStringLiteral("--env-file") << *envFile;
        }
        if (!workdir.isEmpty())
            exec << QStringLiteral("--workdir") << workdir;
        if (!user.isEmpty())
            exec << QStringLiteral("--user") << user;
        // The options must stand before the holder's name: whatever follows the name belongs to
        // the command run inside.
        exec << holder.name << arguments;
        // The exception is held until the environment file has been removed, so the file with the
        // proxy's token goes away on a failed run as well as on a good one.
        std::exception_ptr failure;
        process::CommandResult result;
        try {
            result = co_await self.runner.run(executable, exec, secondsLeft(deadline));
        } catch (...) {
            failure = std::current_exception();
        }
        if (envFile)
            ContainerSandbox::removeEnvFile(*envFile);
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    };
    // The folder reaches the script as `$1` instead of being pasted into it, so spaces and quotes
    // in the path are not parsed by the shell. The extra "sh" fills `$0`. It runs as user 0
    // because the user set in the image may not be allowed to create the folder.
    const auto makeFolder = [&](const QString& folder) -> QCoro::Task<> {
        const QStringList mkdir{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("mkdir -p -- \"$1\""),
                                QStringLiteral("sh"), folder};
        // Named before the co_await: GCC 12 destroys a temporary of a co_await's expression twice.
        const QMap<QString, QString> none;
        const QString imageFolder;
        const QString root = QStringLiteral("0");
        const process::CommandResult made = co_await inHolder(mkdir, none, imageFolder, root);
        if (made.exitCode != 0)
            throw ContainerProviderError::buildFailed(stepFailure(u"making " + folder, made));
    };

    // From here a holder may exist, so any exception is stored and control goes on to the removal
    // below. A handler can't contain a co_await, which is why the removal doesn't stand in the
    // catch block.
    std::exception_ptr failure;
    try {
        (void)co_await self.sandbox.run(holder);
        // Must come before the steps, since the holder was started without a network. `proxyPort`
        // has a value whenever `proxy` has one: `buildImageIn` sets both together.
        if (proxy) {
            const QList<quint16> ports{*proxyPort};
            const QString host = QUrl(proxy->proxyURL).host();
            co_await self.sandbox.joinBridgeHeld(holder.name, ports, host);
        }
        // Resolved once, so that a build folder which is itself reached through a link compares
        // equal to the resolved paths of its sources.
        const QString root = QFileInfo(contextPath).canonicalFilePath();
        for (const HeldBuildStep& step : plan.steps) {
            // Without this test a build past its deadline would go on, with one more second for
            // each remaining step.
            if (deadline.hasExpired())
                throw ContainerProviderError::buildFailed(QStringLiteral("the build ran out of time"));
            if (step.kind == HeldBuildStep::Kind::makeFolder) {
                co_await makeFolder(step.arguments.first());
                continue;
            }
            if (step.kind == HeldBuildStep::Kind::run) {
                QMap<QString, QString> environment = step.environment;
                // Inserted after the step's own variables, so the proxy's values replace any the
                // Dockerfile set under the same names.
                for (auto it = proxyVariables.cbegin(); it != proxyVariables.cend(); ++it)
                    environment.insert(it.key(), it.value());
                const process::CommandResult ran = co_await inHolder(step.arguments, environment, step.workdir, step.user);
                if (ran.exitCode != 0)
                    throw ContainerProviderError::buildFailed(
                        stepFailure(u"RUN " + step.arguments.last().simplified().left(200), ran));
                continue;
            }
            // What is neither a folder nor a run is a copy: the last argument is the destination,
            // the ones before it are sources. `COPY a b /app/` gives the sources `a` and `b` and
            // the destination `/app/`, whose closing slash marks it as a folder.
            const QString destination = step.arguments.last();
            const bool intoFolder = destination.endsWith(u'/');
            for (const QString& source : step.arguments.first(step.arguments.size() - 1)) {
                // A source reached through a link out of the build folder is refused.
                const QFileInfo found(QDir(contextPath).filePath(source));
                // The canonical path is empty for a missing file or a dangling link. The slash in
                // the prefix test matters: with the root `/work/app`, a link to `/work/app2/x`
                // would pass a plain prefix test.
                const QString real = found.canonicalFilePath();
                if (real.isEmpty() || (real != root && !real.startsWith(root + u'/')))
                    throw ContainerProviderError::buildFailed(u"COPY " + source
                                                              + u": not found inside the build folder");
                QString from = found.absoluteFilePath();
                QString to = destination;
                // The ending `/.` makes the engine copy what is in the folder rather than the
                // folder itself, as COPY does: `COPY src /app` puts `src/main.c` at `/app/main.c`,
                // not at `/app/src/main.c`. The destination is created first so that it exists as
                // a folder.
                if (found.isDir()) {
                    co_await makeFolder(destination);
                    from += QStringLiteral("/.");
                } else if (intoFolder) {
                    co_await makeFolder(destination);
                } else {
                    // The engine's cp doesn't create missing parents. For a file copied to
                    // `/opt/x/tool` the folder `/opt/x` is made first, and the file takes the name
                    // `tool`.
                    const QString parent = QFileInfo(destination).path();
                    co_await makeFolder(parent);
                }
                const QStringList copy{QStringLiteral("cp"), from, holder.name + u':' + to};
                const process::CommandResult copied = co_await self.runner.run(executable, copy, secondsLeft(deadline));
                if (copied.exitCode != 0)
                    throw ContainerProviderError::buildFailed(stepFailure(u"COPY " + source, copied));
            }
        }
        QStringList commit{QStringLiteral("commit")};
        QStringList changes = plan.changes;
        // Added after the plan's own changes, so for a key set twice the caller's label is the
        // last one applied.
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            changes << u"LABEL " + it.key() + u"=\"" + escapedLabelValue(it.value()) + u'"';
        // A line from the Dockerfile wins over the base image's. With a base entrypoint
        // `["/init"]` and a Dockerfile that sets only CMD, the commit gets `ENTRYPOINT ["/init"]`
        // and the Dockerfile's CMD. CMD is added last because setting an entrypoint can clear an
        // inherited command.
        if (const std::optional<QString> entrypoint = plan.entrypoint ? plan.entrypoint : keptEntrypoint)
            changes << *entrypoint;
        if (const std::optional<QString> command =
                plan.command ? plan.command : keptConfiguration(QStringLiteral("CMD"), kept.value(1)))
            changes << *command;
        for (const QString& change : std::as_const(changes))
            commit << QStringLiteral("--change") << change;
        commit << holder.name << tag;
        const process::CommandResult committed = co_await self.runner.run(executable, commit, secondsLeft(deadline));
        if (committed.exitCode != 0)
            throw ContainerProviderError::buildFailed(stepFailure(QStringLiteral("the commit"), committed));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Forced, because the holder is still running its wait loop. A failed removal is logged
        // and not thrown, so it can't hide the build's own outcome, which is rethrown after it.
        co_await self.sandbox.remove(holder.name, RemovalForce::forced);
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "build: removing the build's holder" << holder.name
                                              << "failed:" << error.what();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Checks the input, then builds by one of three routes: step by step in a holder when the engine's
// commands ask for that, with the engine's own build command when there is no proxy, or with that
// command inside a network namespace prepared for the proxy.
QCoro::Task<> buildImageIn(ContainerRuntimeProvider self, QString tag, QString contextPath, QString dockerfilePath,
                           double timeout, ContainerLabels labels, bool offline,
                           std::optional<ImageBuildProxy> proxy = std::nullopt, QString holderName = QString())
{
    if (!hasProgram(self))
        throw ContainerProviderError::engineUnavailable();
    // The tag and the context are positional: neither may be read as an option.
    if (!ContainerSandbox::isValidImage(tag))
        throw ContainerProviderError::engineStartFailed(QStringLiteral("The image tag is not valid."));
    // Absolute paths start with a slash, so they can't pass for options, and they don't depend on
    // the folder the engine's program is run in.
    if (!QDir::isAbsolutePath(contextPath) || !QDir::isAbsolutePath(dockerfilePath))
        throw ContainerProviderError::engineStartFailed(
            QStringLiteral("The build folder and the Dockerfile must be given as absolute paths."));
    if (!ContainerCommands::areValidLabels(labels))
        throw ContainerProviderError::engineStartFailed(QStringLiteral("A label of the image is not valid."));
    if (self.commands.buildsInHolder) {
        std::optional<quint16> port;
        if (proxy) {
            const QUrl url(proxy->proxyURL);
            if (!url.isValid() || url.scheme() != u"http" || url.port() <= 0 || url.port() > 65535)
                throw ContainerError::commandFailed(QStringLiteral("build"),
                                                    QStringLiteral("the egress proxy's address is not valid"));
            port = quint16(url.port());
        }
        if (proxy)
            holderName = proxy->holderName;
        // A name that is not usable is replaced by a fresh one with 12 hex digits of a random
        // UUID, so that builds running side by side don't fight over one holder name.
        if (!ContainerSandbox::isValidContainerName(holderName))
            holderName = u"quillmar-build-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        co_await heldBuildIn(self, tag, contextPath, dockerfilePath, timeout, labels, offline, proxy, port, holderName);
        co_return;
    }
    QStringList arguments{QStringLiteral("build"), QStringLiteral("-f"), dockerfilePath, QStringLiteral("-t"), tag};
    // Each label is an argument of its own as `key=value`. No shell or Dockerfile parser reads it,
    // so it needs none of the escaping used for the commit's change lines.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        arguments << self.commands.labelFlag << it.key() + u'=' + it.value();
    arguments << self.commands.buildPrivilegeFlags;
    if (offline)
        arguments << self.commands.offlineBuildFlags;
    if (!proxy) {
        arguments << contextPath;
        const process::CommandResult result =
            co_await self.runner.run(*self.engineStatus.executablePath, arguments, timeout);
        if (result.exitCode != 0)
            throw ContainerProviderError::buildFailed(result.stderr);
        co_return;
    }
    const QUrl url(proxy->proxyURL);
    const int port = url.port();
    // An engine that can't do this is refused; falling back to a plain build would let the steps
    // reach the network without the proxy.
    if (!self.commands.buildsInBoxNamespace)
        throw ContainerError::commandFailed(QStringLiteral("build"),
                                            QStringLiteral("this engine cannot hold an image build to the egress proxy"));
    if (!url.isValid() || url.scheme() != u"http" || port <= 0 || port > 65535)
        throw ContainerError::commandFailed(QStringLiteral("build"), QStringLiteral("the egress proxy's address is not valid"));
    ContainerRunSpec holder;
    holder.image = proxy->holderImage;
    holder.name = proxy->holderName;
    // Never run, but the engine looks its program up when it makes the holder.
    holder.entrypoint = QStringLiteral("/bin/sh");
    holder.labels = labels;
    // The proxy's port is the only host port asked for, so the build's steps have no other one to
    // use.
    holder.network = ContainerNetwork::box;
    holder.hostPorts = QList<quint16>{quint16(port)};
    std::exception_ptr failure;
    std::optional<process::CommandResult> result;
    try {
        // The holder lends its network namespace to the build: the path returned here goes into
        // `--network`. The context folder is appended last, after the options.
        const QString namespacePath = co_await self.sandbox.prepareBuildNamespace(holder);
        // Its base images are this computer's: a pull would go past the proxy.
        arguments << QStringLiteral("--network") << u"ns:" + namespacePath << QStringLiteral("--http-proxy=true")
                  << QStringLiteral("--pull=never") << contextPath;
        // In the engine's environment, never on its command line: the URL carries the token.
        // The engine passes these to each step and keeps them out of the image.
        process::CommandOptions options;
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            options.environment.insert(QString::fromLatin1(name), proxy->proxyURL);
        for (const char* name : {"NO_PROXY", "no_proxy", "FTP_PROXY", "ftp_proxy"})
            options.environment.insert(QString::fromLatin1(name), QString());
        result = co_await self.runner.run(*self.engineStatus.executablePath, arguments, timeout, options);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Removed only once the build has ended, since the build's steps use the holder's
        // namespace until then.
        co_await self.sandbox.remove(holder.name, RemovalForce::forced);
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "build: removing the network holder" << holder.name
                                              << "failed:" << error.what();
    }
    if (failure)
        std::rethrow_exception(failure);
    // `result` has a value here: the one way to leave it empty is an exception, and that has been
    // rethrown just above.
    if (result->exitCode != 0)
        throw ContainerProviderError::buildFailed(result->stderr);
}

// The arguments selecting `selection`, or none when nothing may be selected by it: labels
// that are not valid, or an engine that cannot select by label. An empty selection selects
// everything.
std::optional<QStringList> selectionArguments(const ContainerCommands& commands, const ContainerLabels& selection)
{
    // Answered before the engine's label support is looked at, so an engine that can't filter can
    // still list everything.
    if (selection.isEmpty())
        return QStringList();
    // None must stay distinct from an empty list. Callers append the list to their command, where
    // an empty one would widen the selection to everything.
    if (!commands.labelFilterArgs || !ContainerCommands::areValidLabels(selection))
        return std::nullopt;
    return commands.labelFilterArgs(selection);
}

QCoro::Task<> pruneIn(ContainerRuntimeProvider self, QStringList appleArguments, QStringList dockerArguments,
                      double timeout, ContainerLabels selection)
{
    if (!hasProgram(self))
        co_return;
    // An unfiltered prune reaches images that are not this program's.
    const std::optional<QStringList> filter = selectionArguments(self.commands, selection);
    // Both tests are needed: an empty selection yields an empty list rather than none, and would
    // otherwise run the prune unfiltered.
    if (selection.isEmpty() || !filter) {
        qCInfo(lcContainerProvider) << "prune: nothing selected by label; nothing pruned";
        co_return;
    }
    // A status without an engine is treated as Apple Container and gets its arguments.
    const bool apple = !self.engineStatus.engine || container_engine::isAppleContainer(*self.engineStatus.engine);
    const std::optional<process::CommandResult> result =
        co_await runEngine(self, (apple ? appleArguments : dockerArguments) + *filter, timeout);
    // Pruning is best effort: a bad exit code is logged here, a failed run by `runQuietly`, and
    // the caller sees neither.
    if (result && result->exitCode != 0)
        qCInfo(lcContainerProvider).noquote() << "prune: exit code" << result->exitCode;
}

// None means that the list could not be had (no program, no usable filter, a failed run), while an
// empty list means that the engine answered and nothing matched. `listOrEmpty` drops this
// difference.
QCoro::Task<std::optional<QList<ContainerListEntry>>> listIn(ContainerRuntimeProvider self, ContainerLabels selection,
                                                              double timeout = ContainerRuntimeProvider::kListTimeout)
{
    if (!hasProgram(self))
        co_return std::nullopt;
    const std::optional<QStringList> filter = selectionArguments(self.commands, selection);
    if (!filter)
        co_return std::nullopt;
    const std::optional<process::CommandResult> result =
        co_await runEngine(self, self.commands.listArgs + *filter, timeout);
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    QList<ContainerListEntry> entries;
    QSet<QString> seen;
    for (ContainerListEntry& entry : self.commands.parseWorkerList(*result, QString())) {
        // A listed name that could be read as an option, or that is no name at all, is left
        // alone by everything that acts on the list; a name listed twice counts once.
        if (!ContainerSandbox::isValidContainerName(entry.name)) {
            qCInfo(lcContainerProvider).noquote() << u"list: skipped a listed name that is not a container name: "
                    + text::loggable(entry.name);
            continue;
        }
        if (seen.contains(entry.name))
            continue;
        // The name is recorded before the entry is moved from; after the move it can no longer be
        // relied on.
        seen.insert(entry.name);
        entries << std::move(entry);
    }
    co_return entries;
}

QCoro::Task<QList<ContainerListEntry>> listOrEmpty(ContainerRuntimeProvider self, ContainerLabels selection)
{
    std::optional<QList<ContainerListEntry>> entries = co_await listIn(self, std::move(selection));
    co_return entries.value_or(QList<ContainerListEntry>());
}

// Deletes stopped containers one after another and returns the names whose deletion the engine
// confirmed. A failed deletion is left out and doesn't end the loop. When the list can't be had,
// nothing is deleted.
QCoro::Task<QStringList> reclaimIn(ContainerRuntimeProvider self, ContainerLabels selection, QSet<QString> keep)
{
    QStringList deleted;
    const QList<ContainerListEntry> entries = co_await listOrEmpty(self, std::move(selection));
    for (const ContainerListEntry& entry : entries) {
        if (entry.state != u"stopped" || keep.contains(entry.name))
            continue;
        const std::optional<process::CommandResult> result =
            co_await runEngine(self, self.commands.deleteArgs(entry.name), kDeleteTimeout);
        if (result && result->exitCode == 0)
            deleted << entry.name;
    }
    co_return deleted;
}

QCoro::Task<RuntimeHealth> healthIn(ContainerRuntimeProvider self, QString name)
{
    // Stays unknown when the inspection throws: an engine that can't be asked says nothing about
    // the worker, so it must not be reported as offline.
    ContainerLifecycleState state = ContainerLifecycleState::unknown;
    try {
        state = co_await self.sandbox.state(name);
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "health:" << name << "could not be inspected:" << error.what();
    }
    switch (state) {
    case ContainerLifecycleState::running:
        co_return RuntimeHealth::healthy;
    case ContainerLifecycleState::stopped:
    case ContainerLifecycleState::absent:
        co_return RuntimeHealth::offline;
    case ContainerLifecycleState::unknown:
        break;
    }
    co_return RuntimeHealth::unknown;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order written here. The
// class must keep `engineStatus` before `sandbox`, and `sandbox` before `runner` and `commands`:
// the sandbox reads the status, copies the `runner` parameter before it is moved from, and
// supplies the commands.
ContainerRuntimeProvider::ContainerRuntimeProvider(ContainerEngineStatus status, process::CommandRunner runner,
                                                   std::optional<ContainerCommands> commands)
    : engineStatus(std::move(status)),
      sandbox(engineStatus.executablePath.value_or(QString()), runner,
              commands ? *commands : ContainerCommands::forEngine(engineStatus.engine, engineStatus.executablePath)),
      runner(std::move(runner)),
      commands(sandbox.commands)
{
}

// Not a coroutine itself, because one would hold just `this`. Passing `*this` by value puts a copy
// in the task, which can then outlive the provider. The other methods that pass `*this` rely on
// the same.
QCoro::Task<> ContainerRuntimeProvider::ensureEngineRunning() const
{
    return ensureRunning(*this);
}

QMap<QString, QString> ContainerRuntimeProvider::workerEnvironment(const ContainerWorkerSpec& spec,
                                                                   const IngestEndpoint& endpoint)
{
    // Starts from the caller's extra variables and writes the fixed ones over them, so an extra
    // variable can't replace the ingest address, token, name or runtime. Without a backend, a
    // QUILLMAR_BACKEND among the extras stays as given.
    QMap<QString, QString> environment = spec.extraEnvironment;
    environment.insert(QStringLiteral("QUILLMAR_INGEST_URL"), endpoint.url);
    environment.insert(QStringLiteral("QUILLMAR_INGEST_TOKEN"), endpoint.token);
    environment.insert(QStringLiteral("QUILLMAR_WORKER_NAME"), spec.name);
    environment.insert(QStringLiteral("QUILLMAR_RUNTIME"), spec.runtime);
    if (spec.backend)
        environment.insert(QStringLiteral("QUILLMAR_BACKEND"), *spec.backend);
    return environment;
}

QCoro::Task<QString> ContainerRuntimeProvider::startWorker(ContainerWorkerSpec spec, IngestEndpoint endpoint) const
{
    return startWorkerIn(*this, std::move(spec), std::move(endpoint));
}

QCoro::Task<> ContainerRuntimeProvider::stopWorker(QString name) const
{
    return sandbox.stop(std::move(name));
}

QCoro::Task<> ContainerRuntimeProvider::resumeWorker(QString name) const
{
    return sandbox.start(std::move(name));
}

QCoro::Task<> ContainerRuntimeProvider::removeWorker(QString name) const
{
    return sandbox.stopAndRemove(std::move(name));
}

QCoro::Task<std::optional<QString>> ContainerRuntimeProvider::exec(QString name, QStringList arguments,
                                                                   double timeout) const
{
    return execOutput(*this, std::move(name), std::move(arguments), timeout);
}

QCoro::Task<bool> ContainerRuntimeProvider::execSucceeds(QString name, QStringList arguments, double timeout) const
{
    return execSucceedsIn(*this, std::move(name), std::move(arguments), timeout);
}

QCoro::Task<std::optional<QString>> ContainerRuntimeProvider::runOnce(QString image, QString name,
                                                                      std::optional<QString> entrypoint,
                                                                      QStringList command, QStringList mounts) const
{
    ContainerRunSpec run;
    run.image = std::move(image);
    run.name = std::move(name);
    run.command = std::move(command);
    run.entrypoint = std::move(entrypoint);
    run.mounts = std::move(mounts);
    return runOnceIn(*this, std::move(run));
}

QCoro::Task<std::optional<QString>> ContainerRuntimeProvider::runOnce(ContainerRunSpec run) const
{
    return runOnceIn(*this, std::move(run));
}

QCoro::Task<bool> ContainerRuntimeProvider::imageExists(QString image) const
{
    return imageExistsIn(*this, std::move(image));
}

// The holder name matters only for engines that build in a holder; the plain build command ignores
// it.
QCoro::Task<> ContainerRuntimeProvider::buildImage(QString tag, QString contextPath, QString dockerfilePath,
                                                   double timeout, ContainerLabels labels, bool offline,
                                                   QString holderName) const
{
    return buildImageIn(*this, std::move(tag), std::move(contextPath), std::move(dockerfilePath), timeout,
                        std::move(labels), offline, std::nullopt, std::move(holderName));
}

QCoro::Task<> ContainerRuntimeProvider::buildImageThroughProxy(QString tag, QString contextPath,
                                                               QString dockerfilePath, double timeout,
                                                               ContainerLabels labels, ImageBuildProxy proxy) const
{
    // `offline` is false because the proxy route sets the build's network itself, and the holder's
    // name comes from `proxy`.
    return buildImageIn(*this, std::move(tag), std::move(contextPath), std::move(dockerfilePath), timeout,
                        std::move(labels), false, std::move(proxy));
}

QCoro::Task<> ContainerRuntimeProvider::pruneImages(ContainerLabels selection) const
{
    // The first list is for Apple Container, the second for the Docker family, whose prune asks
    // for confirmation unless `-f` is given.
    return pruneIn(*this, {QStringLiteral("image"), QStringLiteral("prune")},
                   {QStringLiteral("image"), QStringLiteral("prune"), QStringLiteral("-f")}, kPruneImagesTimeout,
                   std::move(selection));
}

QCoro::Task<> ContainerRuntimeProvider::pruneBuilder(ContainerLabels selection) const
{
    return pruneIn(*this, {QStringLiteral("builder"), QStringLiteral("delete"), QStringLiteral("--force")},
                   {QStringLiteral("builder"), QStringLiteral("prune"), QStringLiteral("-f")}, kPruneBuilderTimeout,
                   std::move(selection));
}

// Gives an empty list when the engine could not be asked. A caller that must tell this from "no
// workers" uses `listWorkersIfAvailable`.
QCoro::Task<QList<ContainerListEntry>> ContainerRuntimeProvider::listWorkers(ContainerLabels selection) const
{
    return listOrEmpty(*this, std::move(selection));
}

QCoro::Task<std::optional<QList<ContainerListEntry>>>
ContainerRuntimeProvider::listWorkersIfAvailable(ContainerLabels selection, double timeout) const
{
    return listIn(*this, std::move(selection), timeout);
}

QCoro::Task<QStringList> ContainerRuntimeProvider::reclaimStoppedWorkers(ContainerLabels selection,
                                                                         QSet<QString> keep) const
{
    return reclaimIn(*this, std::move(selection), std::move(keep));
}

QCoro::Task<RuntimeHealth> ContainerRuntimeProvider::workerHealth(QString name) const
{
    return healthIn(*this, std::move(name));
}

} // namespace quillmar::sandbox
