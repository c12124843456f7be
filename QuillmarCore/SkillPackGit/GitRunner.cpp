/*
 * Turns a git command into a task that yields its output, by way of a replaceable run function.
 * GitRunner::run forwards to that function; in the live form it is a lambda that starts runGit,
 * which calls the command runner and repacks its result. Callers build the environment separately,
 * for instance with lockedEnvironment, and pass it to each run.
 */
#include "QuillmarCore/SkillPackGit/GitRunner.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Coding/Text.h"
#include "models/Skills/SkillPack.h"

namespace quillmar::skillpackgit {

namespace {

// A free coroutine: its frame holds the runner and the arguments, whatever happens to the
// function object that started it.
QCoro::Task<GitResult> runGit(process::CommandRunner runner, QString gitPath, QStringList arguments,
                              QString folder, QMap<QString, QString> environment, double timeLimit)
{
    process::CommandOptions options;
    options.environment = std::move(environment);
    options.inheritsEnvironment = false;
    options.workingFolder = std::move(folder);
    process::CommandResult result;
    // The await has to sit inside the try, since a launch error surfaces when the task resumes.
    // Other exception types pass through unchanged.
    try {
        result = co_await runner.run(std::move(gitPath), std::move(arguments), timeLimit, std::move(options));
    } catch (const process::CommandRunnerError&) {
        throw SkillPackError::gitFailed(QStringLiteral("could not launch git"));
    }
    // The exit code is passed on unexamined, so callers must check it, and the truncation flags,
    // themselves.
    co_return GitResult{.stdout = std::move(result.stdout),
                        .stderr = std::move(result.stderr),
                        .exitCode = result.exitCode,
                        .stdoutTruncated = result.stdoutTruncated,
                        .stderrTruncated = result.stderrTruncated};
}

} // namespace

QString GitResult::trimmedStdout() const
{
    return text::trimmed(stdout);
}

// An empty function is accepted here and throws std::bad_function_call once run is called.
GitRunner::GitRunner(RunFunction run) : m_run(std::make_shared<const RunFunction>(std::move(run))) {}

QCoro::Task<GitResult> GitRunner::run(QStringList arguments, QString folder, QMap<QString, QString> environment,
                                      double timeLimit) const
{
    // Kept in the frame: the function outlives this runner if the caller drops it.
    const std::shared_ptr<const RunFunction> function = m_run;
    // Awaiting here, rather than handing back the inner task, keeps this frame and its hold on the
    // function until git is done.
    co_return co_await (*function)(std::move(arguments), std::move(folder), std::move(environment), timeLimit);
}

GitRunner GitRunner::live(QString gitPath)
{
    return live(std::move(gitPath), process::CommandRunner::live());
}

GitRunner GitRunner::live(QString gitPath, const process::CommandRunner& runner)
{
    // The lambda may be called many times, so it gives each run copies of the path and runner and
    // moves just the per-call arguments.
    return GitRunner([gitPath = std::move(gitPath), runner](QStringList arguments, QString folder,
                                                            QMap<QString, QString> environment, double timeLimit) {
        return runGit(runner, gitPath, std::move(arguments), std::move(folder), std::move(environment), timeLimit);
    });
}

QMap<QString, QString> GitRunner::lockedEnvironment(const QString& home, const QList<GitConfigEntry>& config)
{
    // With /dev/null as the global file, a .gitconfig under HOME is not read. Turning the prompt
    // off makes git fail where it would otherwise wait for credentials.
    QMap<QString, QString> environment{
        {QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
        {QStringLiteral("HOME"), home},
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
        {QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1")},
        {QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null")},
        {QStringLiteral("GIT_ALLOW_PROTOCOL"), QStringLiteral("https")},
    };
    if (config.isEmpty())
        return environment;
    environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(config.size()));
    // The count and the numbering must agree, as git looks up each index below the count: two
    // entries give a count of 2 with keys and values 0 and 1.
    for (qsizetype i = 0; i < config.size(); ++i) {
        environment.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(i), config.at(i).key);
        environment.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(i), config.at(i).value);
    }
    return environment;
}

} // namespace quillmar::skillpackgit
