#pragma once
// Reads a case workspace's git history for the views and the runtime: the newest commits, the
// files one commit changed, and restoring the work tree onto a fresh branch at a commit.
//
// Git runs in the workspace's "work" folder with exactly four environment variables (PATH,
// HOME, GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0) and a time limit. The work tree and its
// ".git" belong to the case's workers, so every run also turns off what their configuration
// could make git execute: hooks, the file-system monitor, the pager and signature checks, and
// for every run that compares, external diff programs and text conversion drivers. A commit
// identifier is 7 to 40 hexadecimal digits, checked before git starts, so no argument built
// from one can read as an option.
//
// Never throws: every failure (no work folder, git missing, a non-zero exit, the time limit)
// is an empty list or none, never a partial answer. A plain value; its operations run on the
// thread that awaits them, one git run after another.

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/SessionStore/SessionHistory.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sessionstore {

class SessionHistoryReader {
public:
    static inline const QString kGitPath = QStringLiteral("/usr/bin/git");
    static constexpr double kTimeoutSeconds = 15;
    static inline const QString kSearchPath = QStringLiteral("/usr/bin:/bin:/usr/local/bin");

    // `home` empty: the user's home folder.
    SessionHistoryReader(workspaces::SessionWorkspace workspace, process::CommandRunner git = process::CommandRunner::live(),
                         QString gitPath = kGitPath, double timeout = kTimeoutSeconds, QString home = {});

    [[nodiscard]] const workspaces::SessionWorkspace& workspace() const { return m_workspace; }
    [[nodiscard]] double timeout() const { return m_timeout; }

    // The newest `limit` commits, newest first as git prints them.
    [[nodiscard]] QCoro::Task<QList<SessionHistory::Commit>> commits(qint64 limit) const;
    // The files the commit changed against its parents.
    [[nodiscard]] QCoro::Task<QList<SessionHistory::FileChange>> changes(QString commit) const;
    // Creates "quillmar-restore/" + the commit's first 7 characters (or the first free "-2" …
    // "-99" form) at the commit and switches the work tree to it; the branch's name, or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> restore(QString commit) const;

    // 7 to 40 characters, each a hexadecimal digit of either case.
    [[nodiscard]] static bool isCommitIdentifier(const QString& text);
    // The child's whole environment.
    [[nodiscard]] QMap<QString, QString> environment() const;
    // What precedes every subcommand: the settings that keep the workspace's own configuration
    // from running programs.
    [[nodiscard]] static QStringList safeSettings();
    // What follows every subcommand that compares: no external diff, no text conversion.
    [[nodiscard]] static QStringList safeComparison();
    // The settings that empty every content filter a `git config -z --get-regexp` listing
    // names; none when a name cannot be given on the command line.
    [[nodiscard]] static std::optional<QStringList> neutralisedFilters(const QByteArray& configListing);

private:
    // One git run in the work folder; none when the folder is missing, git cannot start or
    // exits other than 0.
    [[nodiscard]] QCoro::Task<std::optional<process::CommandResult>> run(QStringList arguments) const;

    workspaces::SessionWorkspace m_workspace;
    process::CommandRunner m_git;
    QString m_gitPath;
    double m_timeout;
    QString m_home;
};

} // namespace quillmar::sessionstore
