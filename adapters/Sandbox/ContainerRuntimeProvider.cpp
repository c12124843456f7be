#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/ContainerRuntime.h"
#include "models/Foundation/Logging.h"

#include <QDir>

QUILLMAR_LOGGING_CATEGORY(lcContainerProvider, QUILLMAR_LOG_COMPANION, "container-provider")

namespace quillmar::sandbox {

namespace {

constexpr double kImageInspectTimeout = 30;
constexpr double kDeleteTimeout = 120;
constexpr double kPruneBuilderTimeout = 120;
constexpr double kPruneImagesTimeout = 300;

// The run's result, or none when the runner failed (logged with the sub-command only: the
// rest of a vector may name user paths, never a secret, but there is no need to show it).
QCoro::Task<std::optional<process::CommandResult>> runQuietly(process::CommandRunner runner, QString executable,
                                                              QStringList arguments, double timeout)
{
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

bool hasProgram(const ContainerRuntimeProvider& provider)
{
    return provider.engineStatus.executablePath.has_value();
}

QCoro::Task<std::optional<process::CommandResult>> runEngine(ContainerRuntimeProvider self, QStringList arguments,
                                                             double timeout)
{
    co_return co_await runQuietly(self.runner, *self.engineStatus.executablePath, std::move(arguments), timeout);
}

QCoro::Task<> ensureRunning(ContainerRuntimeProvider self)
{
    const ContainerEngineStatus status = self.engineStatus;
    if (!status.engine || !status.executablePath)
        throw ContainerProviderError::engineUnavailable();
    const std::optional<bool> running = co_await ContainerRuntime::isEngineRunning(status, self.runner);
    if (!container_engine::isAppleContainer(*status.engine)) {
        if (running == false) {
            throw ContainerProviderError::engineStartFailed(container_engine::displayName(*status.engine)
                                                            + QStringLiteral(u" isn't running \u2014 start it, then try again."));
        }
        co_return;
    }
    if (running == true)
        co_return;
    const ContainerRuntime::EngineServiceResult started = co_await ContainerRuntime::startEngine(status, self.runner);
    if (started.succeeded)
        co_return;
    const std::optional<bool> again = co_await ContainerRuntime::isEngineRunning(status, self.runner);
    if (again == true)
        co_return;
    throw ContainerProviderError::engineStartFailed(started.message);
}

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
    co_return co_await self.sandbox.run(std::move(run));
}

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
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return result->stdout.trimmed();
}

QCoro::Task<bool> execSucceedsIn(ContainerRuntimeProvider self, QString name, QStringList arguments, double timeout)
{
    const std::optional<process::CommandResult> result = co_await execIn(self, name, arguments, timeout);
    co_return result && result->exitCode == 0;
}

QCoro::Task<> removeInBackground(ContainerSandbox sandbox, QString name)
{
    try {
        co_await sandbox.stopAndRemove(name);
    } catch (const std::exception& error) {
        qCInfo(lcContainerProvider).noquote() << "run-once: removing" << name << "failed:" << error.what();
    }
}

QCoro::Task<std::optional<QString>> runOnceIn(ContainerRuntimeProvider self, QString image, QString name,
                                              std::optional<QString> entrypoint, QStringList command,
                                              QStringList mounts)
{
    if (!hasProgram(self))
        co_return std::nullopt;
    ContainerRunSpec run;
    run.image = image;
    run.name = name;
    run.command = command;
    run.entrypoint = entrypoint;
    run.mounts = mounts;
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

QCoro::Task<bool> imageExistsIn(ContainerRuntimeProvider self, QString image)
{
    if (!hasProgram(self) || !ContainerSandbox::isValidImage(image))
        co_return false;
    const QStringList arguments{QStringLiteral("image"), QStringLiteral("inspect"), image};
    const std::optional<process::CommandResult> result = co_await runEngine(self, arguments, kImageInspectTimeout);
    co_return result && result->exitCode == 0;
}

QCoro::Task<> buildImageIn(ContainerRuntimeProvider self, QString tag, QString contextPath, QString dockerfilePath,
                           double timeout)
{
    if (!hasProgram(self))
        throw ContainerProviderError::engineUnavailable();
    // The tag and the context are positional: neither may be read as an option.
    if (!ContainerSandbox::isValidImage(tag))
        throw ContainerProviderError::engineStartFailed(QStringLiteral("The image tag is not valid."));
    if (!QDir::isAbsolutePath(contextPath) || !QDir::isAbsolutePath(dockerfilePath))
        throw ContainerProviderError::engineStartFailed(
            QStringLiteral("The build folder and the Dockerfile must be given as absolute paths."));
    const QStringList arguments{QStringLiteral("build"), QStringLiteral("-f"), dockerfilePath,
                                QStringLiteral("-t"), tag, contextPath};
    const process::CommandResult result =
        co_await self.runner.run(*self.engineStatus.executablePath, arguments, timeout);
    if (result.exitCode != 0)
        throw ContainerProviderError::engineStartFailed(result.stderr);
}

QCoro::Task<> pruneIn(ContainerRuntimeProvider self, QStringList appleArguments, QStringList dockerArguments,
                      double timeout)
{
    if (!hasProgram(self))
        co_return;
    const bool apple = !self.engineStatus.engine || container_engine::isAppleContainer(*self.engineStatus.engine);
    const std::optional<process::CommandResult> result =
        co_await runEngine(self, apple ? appleArguments : dockerArguments, timeout);
    if (result && result->exitCode != 0)
        qCInfo(lcContainerProvider).noquote() << "prune: exit code" << result->exitCode;
}

QCoro::Task<std::optional<QList<ContainerListEntry>>> listIn(ContainerRuntimeProvider self, QString imagePrefix,
                                                              double timeout = ContainerRuntimeProvider::kListTimeout)
{
    if (!hasProgram(self))
        co_return std::nullopt;
    const std::optional<process::CommandResult> result = co_await runEngine(self, self.commands.listArgs, timeout);
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return self.commands.parseWorkerList(*result, imagePrefix);
}

QCoro::Task<QList<ContainerListEntry>> listOrEmpty(ContainerRuntimeProvider self, QString imagePrefix)
{
    std::optional<QList<ContainerListEntry>> entries = co_await listIn(self, imagePrefix);
    co_return entries.value_or(QList<ContainerListEntry>());
}

QCoro::Task<QStringList> reclaimIn(ContainerRuntimeProvider self, QString imagePrefix, QSet<QString> keep)
{
    QStringList deleted;
    const QList<ContainerListEntry> entries = co_await listOrEmpty(self, imagePrefix);
    for (const ContainerListEntry& entry : entries) {
        if (entry.state != u"stopped" || keep.contains(entry.name))
            continue;
        // A listed name that could be read as an option is left alone.
        if (!ContainerSandbox::isValidContainerName(entry.name))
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

ContainerRuntimeProvider::ContainerRuntimeProvider(ContainerEngineStatus status, process::CommandRunner runner,
                                                   std::optional<ContainerCommands> commands)
    : engineStatus(std::move(status)),
      sandbox(engineStatus.executablePath.value_or(QString()), runner,
              commands ? *commands : ContainerCommands::forEngine(engineStatus.engine)),
      runner(std::move(runner)),
      commands(sandbox.commands)
{
}

QCoro::Task<> ContainerRuntimeProvider::ensureEngineRunning() const
{
    return ensureRunning(*this);
}

QMap<QString, QString> ContainerRuntimeProvider::workerEnvironment(const ContainerWorkerSpec& spec,
                                                                   const IngestEndpoint& endpoint)
{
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
    return runOnceIn(*this, std::move(image), std::move(name), std::move(entrypoint), std::move(command),
                     std::move(mounts));
}

QCoro::Task<bool> ContainerRuntimeProvider::imageExists(QString image) const
{
    return imageExistsIn(*this, std::move(image));
}

QCoro::Task<> ContainerRuntimeProvider::buildImage(QString tag, QString contextPath, QString dockerfilePath,
                                                   double timeout) const
{
    return buildImageIn(*this, std::move(tag), std::move(contextPath), std::move(dockerfilePath), timeout);
}

QCoro::Task<> ContainerRuntimeProvider::pruneImages() const
{
    return pruneIn(*this, {QStringLiteral("image"), QStringLiteral("prune")},
                   {QStringLiteral("image"), QStringLiteral("prune"), QStringLiteral("-f")}, kPruneImagesTimeout);
}

QCoro::Task<> ContainerRuntimeProvider::pruneBuilder() const
{
    return pruneIn(*this, {QStringLiteral("builder"), QStringLiteral("delete"), QStringLiteral("--force")},
                   {QStringLiteral("builder"), QStringLiteral("prune"), QStringLiteral("-f")}, kPruneBuilderTimeout);
}

QCoro::Task<QList<ContainerListEntry>> ContainerRuntimeProvider::listWorkers(QString imagePrefix) const
{
    return listOrEmpty(*this, std::move(imagePrefix));
}

QCoro::Task<std::optional<QList<ContainerListEntry>>>
ContainerRuntimeProvider::listWorkersIfAvailable(QString imagePrefix, double timeout) const
{
    return listIn(*this, std::move(imagePrefix), timeout);
}

QCoro::Task<QStringList> ContainerRuntimeProvider::reclaimStoppedWorkers(QString imagePrefix, QSet<QString> keep) const
{
    return reclaimIn(*this, std::move(imagePrefix), std::move(keep));
}

QCoro::Task<RuntimeHealth> ContainerRuntimeProvider::workerHealth(QString name) const
{
    return healthIn(*this, std::move(name));
}

} // namespace quillmar::sandbox
