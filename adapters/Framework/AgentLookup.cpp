/*
 * Finds an agent's program on disk and asks it for its version. `locate` puts the answer of
 * `which` ahead of the fixed folders and returns the first candidate that is an executable file;
 * `probeVersion` takes a path, answers from the shared cache when it can, and otherwise runs the
 * program with `--version`. Both start child processes through `runBounded`, which turns a missed
 * deadline or a failed start into an empty result. The cache is optional: with none set, each
 * probe runs the program.
 */
#include "adapters/Framework/AgentLookup.h"

#include "adapters/Framework/AdapterLogging.h"
#include "adapters/Framework/AgentVersionCache.h"
#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Process/CommandRunnerError.h"
#include "models/Coding/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <mutex>

namespace quillmar::adapters {

namespace {

// Generous: the probe's own deadline below ends the run first.
constexpr double kRunnerBackstopSeconds = 60.0;

std::optional<QString> nonBlank(const QString& text)
{
    QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> home()
{
    const QString value = qEnvironmentVariable("HOME");
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// How a bounded run ended: with its result, at its deadline, or without starting at all.
struct BoundedRun {
    std::optional<process::CommandResult> result;
    bool deadlineReached = false;
};

// Runs the program with a deadline of `seconds`; no result when it cannot start or does not end
// in time.
QCoro::Task<BoundedRun> runBounded(process::CommandRunner runner, QString executable, QStringList arguments,
                                   double seconds, QMap<QString, QString> environment = {})
{
    // The timer is declared after the source it captures by reference, so it is destroyed first
    // and cannot fire into a dead source. It fires only if the thread's event loop runs while the
    // coroutine is suspended.
    async::CancellationSource deadline;
    QTimer timer;
    timer.setSingleShot(true);
    timer.callOnTimeout([&deadline] { deadline.cancel(); });
    // QTimer takes whole milliseconds here, so 2.5 seconds becomes 2500 and anything finer is cut
    // off.
    timer.start(int(seconds * 1000));
    BoundedRun run;
    try {
        process::CommandOptions options;
        options.environment = std::move(environment);
        run.result = co_await runner.run(executable, arguments, kRunnerBackstopSeconds, std::move(options),
                                         deadline.token());
    } catch (const async::AsyncError& error) {
        // The deadline is the only cancellation this run is given.
        run.deadlineReached = error.code() == async::AsyncErrorCode::cancelled && deadline.token().isCancelled();
    } catch (const process::CommandRunnerError&) {
        // Not started: nothing is known of what it would answer.
    }
    co_return run;
}

// Guards the pointer only: callers of `versionCache` get their own shared reference and use the
// cache after the lock is released.
std::mutex gCacheMutex;
std::shared_ptr<AgentVersionCache> gCache;

void logNoVersion(const QString& path) { qCInfo(lcAgentLookup) << "probe: no version from" << path; }

} // namespace

QCoro::Task<std::optional<QString>> AgentLookup::which(QString name, process::CommandRunner runner)
{
    QStringList arguments = {QStringLiteral("which"), name};
    const auto result = (co_await runBounded(std::move(runner), QStringLiteral("/usr/bin/env"),
                                             std::move(arguments), kProbeSeconds))
                            .result;
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return nonBlank(result->stdout);
}

std::optional<QString> AgentLookup::npmGlobalBin()
{
    const QString prefix = qEnvironmentVariable("NPM_CONFIG_PREFIX");
    if (!prefix.isEmpty())
        return prefix + QStringLiteral("/bin");
    const auto homeFolder = home();
    if (!homeFolder)
        return std::nullopt;
    QFile npmrc(*homeFolder + QStringLiteral("/.npmrc"));
    if (!npmrc.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(npmrc.readAll());
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = text::trimmed(rawLine);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no `=` and lines that start with one; the exact key comparison also
        // passes over comment lines and longer keys that merely begin with `prefix`.
        if (equals <= 0 || text::trimmed(line.left(equals)) != QStringLiteral("prefix"))
            continue;
        QString value = text::trimmed(line.mid(equals + 1));
        // `mid(1)` drops only the tilde: with a home of /home/u, `~/npm` becomes /home/u/npm and
        // the function returns /home/u/npm/bin.
        if (value.startsWith(QStringLiteral("~/")))
            value = *homeFolder + value.mid(1);
        // The first `prefix` line decides: a relative or empty value ends the search instead of
        // moving on to later lines.
        if (!QDir::isAbsolutePath(value))
            return std::nullopt;
        return QDir::cleanPath(value) + QStringLiteral("/bin");
    }
    return std::nullopt;
}

std::optional<QString> AgentLookup::installedAgentsFolder()
{
    const QString folder = qEnvironmentVariable(kInstalledAgentsVariable);
    // A relative value is ignored, since it would resolve against whatever the current directory
    // happens to be.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return std::nullopt;
    return QDir::cleanPath(folder);
}

QStringList AgentLookup::standardFolders()
{
    QStringList folders;
    // Order is precedence, because `locate` takes the first usable match: the installed-agents
    // folder wins over the system folder, and that one over the folder under home.
    if (const auto installed = installedAgentsFolder())
        folders.append(*installed);
    folders.append(QStringLiteral("/usr/local/bin"));
    if (const auto homeFolder = home())
        folders.append(*homeFolder + QStringLiteral("/.local/bin"));
    return folders;
}

QStringList AgentLookup::fixedCandidates(const QString& name, const QStringList& extraFolders)
{
    QStringList folders = standardFolders();
    folders.append(extraFolders);
    if (const auto npm = npmGlobalBin())
        folders.append(*npm);
    QStringList candidates;
    for (const QString& folder : folders)
        candidates.append(folder + QLatin1Char('/') + name);
    return candidates;
}

QCoro::Task<std::optional<QString>> AgentLookup::locate(QString name, QStringList extraFolders,
                                                        process::CommandRunner runner)
{
    QStringList candidates = fixedCandidates(name, extraFolders);
    // The fixed candidates stay in the list behind the `which` answer, so an answer that is not an
    // executable file does not end the search.
    if (const auto onPath = co_await which(name, std::move(runner)))
        candidates.prepend(*onPath);
    for (const QString& candidate : candidates) {
        const QFileInfo file(candidate);
        // `isFile` follows symbolic links, so a link to a program counts, while a directory, which
        // can also carry execute permission, does not.
        if (file.isFile() && file.isExecutable())
            co_return candidate;
    }
    co_return std::nullopt;
}

AgentLookup::VersionProbe AgentLookup::VersionProbe::mayServe()
{
    VersionProbe probe;
    probe.seconds = kProbeSeconds;
    return probe;
}

AgentLookup::VersionProbe AgentLookup::VersionProbe::eitherStream()
{
    VersionProbe probe;
    // Lets stderr stand in when stdout is blank; the deadline keeps its default.
    probe.output = VersionOutput::eitherStream;
    return probe;
}

void AgentLookup::setVersionCache(std::shared_ptr<AgentVersionCache> cache)
{
    const std::lock_guard lock(gCacheMutex);
    gCache = std::move(cache);
}

std::shared_ptr<AgentVersionCache> AgentLookup::versionCache()
{
    const std::lock_guard lock(gCacheMutex);
    return gCache;
}

QCoro::Task<std::optional<QString>> AgentLookup::probeVersion(QString path, process::CommandRunner runner)
{
    co_return co_await probeVersion(std::move(path), std::move(runner), VersionProbe{});
}

QCoro::Task<std::optional<QString>> AgentLookup::probeVersion(QString path, process::CommandRunner runner,
                                                                VersionProbe probe)
{
    // Held for the whole probe, so swapping the cache during the awaited run leaves this call
    // writing to the one it consulted.
    const std::shared_ptr<AgentVersionCache> cache = versionCache();
    if (cache) {
        if (auto known = cache->lookup(path)) {
            // An entry without a version is still a hit: the empty answer is returned without
            // running the program again.
            if (!known->version)
                logNoVersion(path);
            co_return std::move(known->version);
        }
    }
    QStringList arguments = {QStringLiteral("--version")};
    const BoundedRun run = co_await runBounded(std::move(runner), path, std::move(arguments), probe.seconds,
                                               std::move(probe.environment));
    if (!run.result) {
        logNoVersion(path);
        // A program that started and did not answer in time does so again while it is unchanged;
        // one that could not be started may start next time.
        if (cache && run.deadlineReached)
            cache->rememberNoVersion(path);
        co_return std::nullopt;
    }
    const process::CommandResult& result = *run.result;
    // Text from a run with a non-zero exit is still returned but is not cached below, so the next
    // call runs the program again.
    std::optional<QString> version = nonBlank(result.stdout);
    if (!version && probe.output == VersionOutput::eitherStream)
        version = nonBlank(result.stderr);
    // Only a run that ended well is remembered, with its version or without one.
    if (cache && result.exitCode == 0) {
        if (version)
            cache->remember(path, *version);
        else
            cache->rememberNoVersion(path);
    }
    co_return version;
}

} // namespace quillmar::adapters
