/*
 * Runs git as a child process through the injected command runner and reports each outcome as a
 * bool or an optional. A clone checks address and destination first, may write a one-off askpass
 * script, and removes it when its coroutine ends. Configuration lookups are static coroutines that
 * own copies of their settings and runner, so they need no living object. The first identity
 * request starts a detached read into a shared state; requests arriving meanwhile park their
 * coroutine handles there until the read queues them on the event loop.
 */
#include "QuillmarCompanion/Runtime/Launch/GitOps.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Policy/GitRemoteRules.h"

#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

// How many of git's last standard-error lines a failure logs.
constexpr qsizetype kLoggedErrorLines = 5;

const QString kAskpassFolderName = QStringLiteral("quillmar-git-askpass");

// git's standard error as a log line may show it: no user part of a URL, no credential.
QString loggableGitError(const QString& stderrText)
{
    static const QRegularExpression userPart(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s@]*@)"));
    QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    // Keeps the tail, where git usually puts its fatal message: of 8 lines, mid(3) leaves the last
    // 5.
    if (lines.size() > kLoggedErrorLines)
        lines = lines.mid(lines.size() - kLoggedErrorLines);
    QString text = lines.join(u" / ");
    text.replace(userPart, QStringLiteral("\\1"));
    return loggable(policy::CredentialRedactor::redact(text));
}

// The last "/"-separated part of a path as given, before any cleaning.
QString lastPart(const QString& path)
{
    QString trimmed = path;
    // The size test keeps a bare "/" from being chopped to nothing. "/a/b//" is cut to "/a/b" and
    // yields "b".
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

} // namespace

GitSettings GitSettings::load(const UserDefaults& defaults)
{
    GitSettings settings;
    // A blank value counts as unset and leaves the default program in place.
    if (const std::optional<QString> executable = defaults.string(kGitExecutableKey.toString());
        executable && !executable->trimmed().isEmpty())
        settings.executable = executable->trimmed();
    return settings;
}

// Resumes the readers waiting for the identity once it has been read.
struct GitOps::IdentityReady {
    // Only a reference: the awaiting coroutine must hold its own shared pointer to the state for
    // as long as it is suspended, as hostGitIdentity does.
    IdentityState& state;
    [[nodiscard]] bool await_ready() const noexcept { return state.read; }
    void await_suspend(std::coroutine_handle<> waiter) { state.waiters.append(waiter); }
    void await_resume() const noexcept {}
};

GitOps::GitOps(GitSettings settings, process::CommandRunner runner)
    : m_settings(std::move(settings)), m_runner(std::move(runner))
{
}

GitOps::~GitOps() = default;

QString GitOps::askpassScript()
{
    // git passes the prompt as the first argument and reads the answer from standard output. The
    // '%s' format prints the token as it is, even if it holds a percent sign or a backslash.
    return QStringLiteral("#!/bin/sh\n"
                          "case \"$1\" in\n"
                          "  Username*) printf '%s' 'x-access-token' ;;\n"
                          "  *) printf '%s' \"$QUILLMAR_GIT_TOKEN\" ;;\n"
                          "esac");
}

QCoro::Task<bool> GitOps::runGit(QStringList arguments, QMap<QString, QString> extraEnv, double timeout) const
{
    process::CommandOptions options;
    options.environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // Inserted after the default, so a caller's entry wins over GIT_TERMINAL_PROMPT if it names
    // the same variable.
    for (auto entry = extraEnv.cbegin(); entry != extraEnv.cend(); ++entry)
        options.environment.insert(entry.key(), entry.value());
    // Read before the arguments are moved away. Only this word is logged on failure, not the
    // address or folder that follow it; an empty list gives an empty word.
    const QString verb = arguments.value(0);
    process::CommandResult result;
    try {
        result = co_await m_runner.run(m_settings.executable, std::move(arguments), timeout, std::move(options));
    } catch (const std::exception&) {
        qCWarning(lcRuntime).noquote() << u"git: could not start " + loggable(m_settings.executable);
        co_return false;
    }
    if (result.exitCode == 0)
        co_return true;
    qCWarning(lcRuntime).noquote() << u"git: " + loggable(verb) + u" failed with status " +
                                          QString::number(result.exitCode) + u": " + loggableGitError(result.stderr);
    co_return false;
}

QString GitOps::askpassFolder() const
{
    // A configured folder wins. An empty result means there is nowhere to write, and gitAskpass
    // then gives none.
    if (!m_settings.askpassFolder.isEmpty())
        return m_settings.askpassFolder;
    try {
        return paths::privateTemporaryFolder() + u'/' + kAskpassFolderName;
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<GitAskpass> GitOps::gitAskpass(const QString& token) const
{
    const QString folder = askpassFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const QByteArray folderPath = QFile::encodeName(folder);
    // The folder is shared by all scripts, so one that already exists is fine. mkdir makes a
    // single level: a missing parent ends in none.
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // A fresh name for each script lets clones run side by side, each deleting only its own file.
    const QString path = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".sh";
    try {
        const std::unique_ptr<QFile> file = paths::createExclusiveFile(path);
        // Covers each early return and exception after the file exists, so no half-written script
        // stays behind. It is dismissed only once the script is complete and closed.
        auto removeOnFailure = qScopeGuard([&] { QFile::remove(path); });
        const QByteArray content = askpassScript().toUtf8();
        // git has to execute the script, hence the owner's execute bit. A short write or a failed
        // flush counts as failure, because a cut-off script would answer wrongly.
        if (::fchmod(file->handle(), 0700) != 0 || file->write(content) != content.size() || !file->flush())
            return std::nullopt;
        // Linux refuses to execute a file that is still open for writing, so it is closed before
        // the path is handed out.
        file->close();
        removeOnFailure.dismiss();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // From here on the caller owns the file and has to delete it.
    return GitAskpass{
        path,
        {{QStringLiteral("GIT_ASKPASS"), path}, {QStringLiteral("QUILLMAR_GIT_TOKEN"), token}},
    };
}

QCoro::Task<bool> GitOps::cloneRepository(QString url, std::optional<QString> token, QString destination) const
{
    if (!policy::GitRemoteRules::isCloneableURL(url) || !policy::GitRemoteRules::repositoryName(url)) {
        qCWarning(lcRuntime).noquote() << u"git: clone refused, not a repository address: " + loggable(url);
        co_return false;
    }
    const QString folderName = lastPart(destination);
    // lastPart drops trailing slashes first, so "/work/box/../" is refused just like
    // "/work/box/..".
    if (destination.isEmpty() || folderName == u"." || folderName == u"..") {
        qCWarning(lcRuntime).noquote() << u"git: clone refused, no folder of its own: " + loggable(destination);
        co_return false;
    }
    // A redirect or a submodule cannot switch git to another transport.
    QMap<QString, QString> extra{{QStringLiteral("GIT_ALLOW_PROTOCOL"), QStringLiteral("https:ssh:git")}};
    std::optional<GitAskpass> askpass;
    // Other transports get no script. If the script cannot be written, the clone still runs, only
    // without the token.
    if (token && !token->isEmpty() && url.startsWith(u"https://"))
        askpass = gitAskpass(*token);
    // Must outlive the awaited run below: git may call the script twice, once for the user name
    // and once for the password. The path is copied, and is empty when there is no script.
    const auto removeScript = qScopeGuard([path = askpass ? askpass->path : QString()] {
        if (!path.isEmpty())
            QFile::remove(path);
    });
    if (askpass)
        extra.insert(askpass->environment);
    // "--" ends the options, so an address or folder beginning with a dash is not read as one.
    const QStringList arguments{QStringLiteral("clone"), QStringLiteral("--"), url, destination};
    co_return co_await runGit(arguments, std::move(extra), m_settings.cloneTimeout);
}

QCoro::Task<std::optional<QString>> GitOps::gitConfigValue(QString key) const
{
    return configValue(m_settings, m_runner, std::move(key));
}

QCoro::Task<std::optional<QString>> GitOps::configValue(GitSettings settings, process::CommandRunner runner,
                                                        QString key)
{
    // This folder serves twice: as HOME it decides which user configuration git reads, and as
    // working folder it keeps the application's own current folder from adding a repository's
    // settings.
    const QString home = settings.home.isEmpty() ? QDir::homePath() : settings.home;
    process::CommandOptions options;
    options.environment.insert(QStringLiteral("HOME"), home);
    options.environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    options.workingFolder = home;
    const QStringList arguments{QStringLiteral("config"), QStringLiteral("--get"), key};
    try {
        const process::CommandResult result =
            co_await runner.run(settings.executable, arguments, settings.configTimeout, std::move(options));
        // git also exits with non-zero when a key is simply not set, so this is not logged. The
        // caller cannot tell an unset key from a failed start.
        if (result.exitCode == 0)
            co_return result.stdout;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<void> GitOps::readIdentity(GitSettings settings, process::CommandRunner runner,
                                       std::weak_ptr<IdentityState> state)
{
    // The two lookups run one after the other, each with its own time-out: with the default of 10
    // seconds a reader waits about 20 at worst.
    const std::optional<QString> name = co_await configValue(settings, runner, QStringLiteral("user.name"));
    const std::optional<QString> email = co_await configValue(settings, runner, QStringLiteral("user.email"));
    const std::shared_ptr<IdentityState> alive = state.lock();
    if (!alive)
        co_return;
    // The result is stored before the flag is set and the waiters are queued, since both let
    // readers go on to use it.
    alive->identity = GitIdentity::make(name, email);
    alive->read = true;
    // Each reader resumes from the event loop, never inside this task.
    for (const std::coroutine_handle<> waiter : std::exchange(alive->waiters, {}))
        QMetaObject::invokeMethod(qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<GitIdentity>> GitOps::hostGitIdentity()
{
    // Keeps the state alive while this coroutine is suspended, even if the GitOps object is
    // destroyed; the weak pointer in readIdentity then still locks and the reader is resumed.
    const std::shared_ptr<IdentityState> state = m_identity;
    // Set before the read starts, because a task begins running inside the call. It is never
    // cleared, so a lookup that failed is not tried again.
    if (!state->reading) {
        state->reading = true;
        // Runs on by itself once dropped here; its readers wait on the state.
        (void)readIdentity(m_settings, m_runner, state);
    }
    co_await IdentityReady{*state};
    // A copy: returning the shared member itself would move it out for every later reader.
    std::optional<GitIdentity> identity = state->identity;
    co_return identity;
}

} // namespace quillmar::runtime
