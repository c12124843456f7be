/*
 * Turns three requests (newest commits, one commit's files, a restore) into git argument lists,
 * sends each through run(), and hands the text git printed to SessionHistory's parsers. run() is
 * the one place that starts a process: it puts the protective settings in front and folds a
 * failure into none, which the callers turn into an empty value or pass on. restore() chains three
 * runs whose order matters, because the branch name and the filter settings must be known before
 * the checkout. The members are set in the constructor and not changed afterwards, so calls share
 * no mutable state.
 */
#include "QuillmarCore/SessionStore/SessionHistoryReader.h"

#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace quillmar::sessionstore {

SessionHistoryReader::SessionHistoryReader(workspaces::SessionWorkspace workspace, process::CommandRunner git,
                                           QString gitPath, double timeout, QString home)
    : m_workspace(std::move(workspace)), m_git(std::move(git)), m_gitPath(std::move(gitPath)), m_timeout(timeout),
      m_home(home.isEmpty() ? QDir::homePath() : std::move(home))
{
}

bool SessionHistoryReader::isCommitIdentifier(const QString& text)
{
    // Seven is also the number of characters restore() takes for its branch name, so an accepted
    // identifier can fill it.
    if (text.size() < 7 || text.size() > 40)
        return false;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        // Plain ASCII ranges: QChar's own digit test would also accept digits of other scripts.
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

QMap<QString, QString> SessionHistoryReader::environment() const
{
    // git itself is started by m_gitPath; PATH serves the programs git starts in turn. With the
    // prompt off, git fails instead of waiting at a terminal for a password, and with optional
    // locks off it skips side writes such as refreshing the index.
    return {{QStringLiteral("PATH"), kSearchPath},
            {QStringLiteral("HOME"), m_home},
            {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
            {QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0")}};
}

QStringList SessionHistoryReader::safeSettings()
{
    // "-c" outranks the repository's configuration but counts only before the subcommand, so run()
    // puts this list first. /dev/null is no folder, so a hook lookup there finds nothing.
    return {QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"), QStringLiteral("-c"),
            QStringLiteral("core.fsmonitor=false"),   QStringLiteral("-c"), QStringLiteral("core.pager=cat"),
            QStringLiteral("-c"), QStringLiteral("log.showSignature=false")};
}

QStringList SessionHistoryReader::safeComparison()
{
    return {QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv")};
}

std::optional<QStringList> SessionHistoryReader::neutralisedFilters(const QByteArray& configListing)
{
    // Each entry is "filter.<name>.<key>", a line feed and the value, ended by a NUL.
    QStringList names;
    for (const QByteArray& entry : configListing.split('\0')) {
        const QByteArray key = entry.left(entry.indexOf('\n'));
        // In "filter.lfs.clean" the last dot is at 10, so the name is the 3 characters from 7,
        // "lfs". Cutting at the last dot keeps a name that itself holds dots whole. A last dot at
        // 6 or 7 leaves no name between the dots, and the empty piece after the final NUL fails
        // the prefix test.
        const qsizetype lastDot = key.lastIndexOf('.');
        if (!key.startsWith("filter.") || lastDot <= 7)
            continue;
        const QString name = QString::fromUtf8(key.mid(7, lastDot - 7));
        // "-c" splits its setting at the first "=": a name holding one cannot be set aside.
        if (name.contains(u'='))
            return std::nullopt;
        if (!names.contains(name))
            names.append(name);
    }
    QStringList arguments;
    for (const QString& name : std::as_const(names)) {
        // "required" is switched off as well, because git treats a required filter without a
        // command as an error and the checkout would fail.
        for (const char* setting : {".smudge=", ".clean=", ".process=", ".required=false"})
            arguments << QStringLiteral("-c") << QStringLiteral("filter.") + name + QLatin1String(setting);
    }
    return arguments;
}

QCoro::Task<std::optional<process::CommandResult>> SessionHistoryReader::run(QStringList arguments) const
{
    const QString work = m_workspace.workFolder();
    if (!QFileInfo::exists(work))
        co_return std::nullopt;
    process::CommandOptions options;
    options.environment = environment();
    options.inheritsEnvironment = false;
    options.workingFolder = work;
    const QString subcommand = arguments.value(0);
    process::CommandResult result;
    try {
        QStringList all = safeSettings() + arguments;
        // The limit holds for one run, so restore(), with three runs, can take up to three times
        // as long.
        result = co_await m_git.run(m_gitPath, std::move(all), m_timeout, std::move(options));
    } catch (...) {
        qCDebug(lcSessionStore).noquote() << QStringLiteral("history: git %1 could not run").arg(subcommand);
        co_return std::nullopt;
    }
    if (result.exitCode != 0)
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<QList<SessionHistory::Commit>> SessionHistoryReader::commits(qint64 limit) const
{
    // The arguments are named: a braced list inside the awaited expression does not compile.
    QStringList arguments(QStringLiteral("log"));
    arguments += safeComparison();
    arguments.append(QStringLiteral("--max-count=") + QString::number(limit));
    arguments.append(QStringLiteral("--pretty=format:") + SessionHistory::logFormat.toString());
    const std::optional<process::CommandResult> result = co_await run(std::move(arguments));
    // git log exits non-zero in a repository that has no commit yet, so an empty list can mean no
    // history as well as a failed run.
    if (!result)
        co_return {};
    co_return SessionHistory::parseLog(result->stdout);
}

QCoro::Task<QList<SessionHistory::FileChange>> SessionHistoryReader::changes(QString commit) const
{
    if (!isCommitIdentifier(commit))
        co_return {};
    QStringList arguments{QStringLiteral("diff"), QStringLiteral("--numstat")};
    arguments += safeComparison();
    // "abc1234^!" names the commit and excludes its parent, which gives git diff both ends in one
    // argument.
    arguments.append(commit + QStringLiteral("^!"));
    const std::optional<process::CommandResult> result = co_await run(std::move(arguments));
    if (!result)
        co_return {};
    co_return SessionHistory::parseNumstat(result->stdout);
}

QCoro::Task<std::optional<QString>> SessionHistoryReader::restore(QString commit) const
{
    if (!isCommitIdentifier(commit))
        co_return std::nullopt;
    QStringList listingArguments{QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")};
    const std::optional<process::CommandResult> listing = co_await run(std::move(listingArguments));
    // Without a listing the unsuffixed name counts as free. If it is taken after all, "checkout
    // -b" refuses it and the result is none.
    const QSet<QString> existing = listing ? SessionHistory::parseBranchList(listing->stdout) : QSet<QString>();
    const QString name = SessionHistory::uniqueBranchName(SessionHistory::restoreBranchName(commit), existing);
    // A checkout writes files through the content filters the workspace's configuration
    // names, and those are programs a worker may have set: each one is emptied for this run,
    // which leaves git to write the committed bytes as they are.
    QStringList filterArguments{QStringLiteral("config"), QStringLiteral("-z"), QStringLiteral("--get-regexp"),
                                QStringLiteral("^filter\\.")};
    const std::optional<process::CommandResult> filters = co_await run(std::move(filterArguments));
    // git config exits with 1 when no key matches, which run() reports as none; read as an empty
    // listing, it yields no extra settings.
    const std::optional<QStringList> neutralised = neutralisedFilters(filters ? filters->stdout.toUtf8() : QByteArray());
    if (!neutralised) {
        qCDebug(lcSessionStore) << "history: a content filter's name cannot be set aside; nothing restored";
        co_return std::nullopt;
    }
    QStringList checkoutArguments = *neutralised;
    // The subcommand goes after the filter settings, since git reads "-c" only ahead of it. git
    // also refuses the switch when it would overwrite uncommitted changes, and the result is then
    // none.
    checkoutArguments += {QStringLiteral("checkout"), QStringLiteral("-b"), name, commit};
    const std::optional<process::CommandResult> checkout = co_await run(std::move(checkoutArguments));
    if (!checkout)
        co_return std::nullopt;
    co_return name;
}

} // namespace quillmar::sessionstore
