#pragma once
// Runs the git program for the skill-pack service and the other callers that read or change a
// repository. A `GitRunner` is a value holding its run function, so a component can be given
// another one (tests give fakes); copies share the function.
//
// `GitRunner::live` starts git through the command runner: the given map is the child's whole
// environment (nothing of the application's is inherited), both streams are read as it runs
// (each kept up to the runner's limit, the rest dropped and the result saying so), and at its
// time limit the child is asked to stop, then killed after the runner's grace if it ignores
// that. A non-zero exit is a result like any other; the only failure is a git that cannot be
// started, `SkillPackError::gitFailed("could not launch git")`.
//
// `lockedEnvironment` is the fixed environment of every skill-pack git command: no terminal
// prompt, no system or global configuration, https as the only protocol, plus the given
// configuration entries.
//
// Threads: `run` may be called from any thread that runs a Qt event loop, by several callers
// at once; no thread blocks. Cancelling the caller does not stop git: only the time limit does.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>

namespace quillmar::process {
class CommandRunner;
}

namespace quillmar::skillpackgit {

struct GitResult {
    // Everything git wrote to each stream, decoded as UTF-8 (ill-formed bytes become U+FFFD).
    QString stdout;
    QString stderr;
    // The exit status; for a git ended by a signal, the signal's number.
    qint32 exitCode = 0;
    // Set when a stream wrote more than the runner keeps: its text is the start only.
    bool stdoutTruncated = false;
    bool stderrTruncated = false;

    // Standard output without surrounding white space and line breaks.
    [[nodiscard]] QString trimmedStdout() const;
    // Either stream was cut: the output is not all git said, so a caller that reads it
    // treats the run as failed.
    [[nodiscard]] bool truncated() const { return stdoutTruncated || stderrTruncated; }

    QUILLMAR_RECORD_FIELDS(GitResult, stdout, stderr, exitCode, stdoutTruncated, stderrTruncated)
};

// One git configuration entry passed through the environment.
struct GitConfigEntry {
    QString key;
    QString value;

    QUILLMAR_RECORD_FIELDS(GitConfigEntry, key, value)
};

class GitRunner {
public:
    // The arguments (without the program name), the working folder, the child's whole
    // environment and the time limit in seconds.
    using RunFunction = std::function<QCoro::Task<GitResult>(QStringList arguments, QString folder,
                                                             QMap<QString, QString> environment, double timeLimit)>;

    explicit GitRunner(RunFunction run);

    [[nodiscard]] QCoro::Task<GitResult> run(QStringList arguments, QString folder,
                                             QMap<QString, QString> environment, double timeLimit) const;

    // Git at `gitPath` (every caller passes "/usr/bin/git"), run by `runner`.
    [[nodiscard]] static GitRunner live(QString gitPath);
    [[nodiscard]] static GitRunner live(QString gitPath, const process::CommandRunner& runner);

    // PATH, HOME (`home`), GIT_TERMINAL_PROMPT "0", GIT_CONFIG_NOSYSTEM "1", GIT_CONFIG_GLOBAL
    // "/dev/null" and GIT_ALLOW_PROTOCOL "https"; with entries, GIT_CONFIG_COUNT and one
    // GIT_CONFIG_KEY_i and GIT_CONFIG_VALUE_i for each, counted from 0 in order.
    [[nodiscard]] static QMap<QString, QString> lockedEnvironment(const QString& home,
                                                                  const QList<GitConfigEntry>& config);

private:
    std::shared_ptr<const RunFunction> m_run;
};

} // namespace quillmar::skillpackgit
