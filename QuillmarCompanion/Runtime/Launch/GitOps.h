#pragma once
// The git runs the launch paths share: git with terminal prompts disabled, a clone that hands
// a token to git only through a one-off askpass script, and the user's own git identity,
// read once per process.
//
// Every run goes through the command runner, with a time-out, both outputs captured (the
// application's standard output is for status lines), and on failure the last lines of
// git's standard error logged with credentials removed.
//
// Main thread only.

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Sessions/GitIdentity.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

// The user-defaults key of the git program (absolute path).
inline constexpr QStringView kGitExecutableKey = u"companion.gitExecutable";

struct GitSettings {
    QString executable = QStringLiteral("/usr/bin/git");
    double cloneTimeout = 600;
    double configTimeout = 10;
    // Where askpass scripts are written; empty: "quillmar-git-askpass" in the private
    // temporary folder.
    QString askpassFolder;
    // The folder configuration values are read in, and the `HOME` git gets for it; empty:
    // the user's home folder.
    QString home;

    // The settings with the git program of `kGitExecutableKey`, when it is set.
    [[nodiscard]] static GitSettings load(const UserDefaults& defaults);
};

// A one-off askpass script and the entries that point git at it.
struct GitAskpass {
    QString path;
    QMap<QString, QString> environment;
};

class GitOps {
public:
    explicit GitOps(GitSettings settings = {}, process::CommandRunner runner = process::CommandRunner::live());
    ~GitOps();
    GitOps(const GitOps&) = delete;
    GitOps& operator=(const GitOps&) = delete;

    // The script's text: "Username…" prompts get "x-access-token", every other prompt the
    // value of QUILLMAR_GIT_TOKEN. The token is never in the file.
    [[nodiscard]] static QString askpassScript();

    [[nodiscard]] const GitSettings& settings() const { return m_settings; }

    // Runs git with `arguments`, GIT_TERMINAL_PROMPT=0 and `extraEnv` over the application's
    // environment; true when it exited with 0.
    [[nodiscard]] QCoro::Task<bool> runGit(QStringList arguments, QMap<QString, QString> extraEnv,
                                           double timeout) const;
    // Clones `url` into `destination`. Refused without running git when the URL fails the
    // remote rule or names no repository, or when the destination's last part is "." or "..".
    // A token is used for https only, through `gitAskpass`, whose script is always deleted.
    [[nodiscard]] QCoro::Task<bool> cloneRepository(QString url, std::optional<QString> token,
                                                    QString destination) const;
    // Writes a fresh askpass script (mode 0700, created exclusively); none when it cannot.
    [[nodiscard]] std::optional<GitAskpass> gitAskpass(const QString& token) const;
    // git's raw answer for a configuration key (not trimmed); none when git fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> gitConfigValue(QString key) const;
    // The user's name and e-mail address for commits; read on the first call only (also when
    // absent), every concurrent first reader awaiting the same read.
    [[nodiscard]] QCoro::Task<std::optional<GitIdentity>> hostGitIdentity();

private:
    // The one read of the identity and its readers; the read holds it weakly, so it may end
    // after this object is gone.
    struct IdentityState {
        bool reading = false;
        bool read = false;
        std::optional<GitIdentity> identity;
        QList<std::coroutine_handle<>> waiters;
    };
    struct IdentityReady;

    static QCoro::Task<std::optional<QString>> configValue(GitSettings settings, process::CommandRunner runner,
                                                           QString key);
    static QCoro::Task<void> readIdentity(GitSettings settings, process::CommandRunner runner,
                                          std::weak_ptr<IdentityState> state);
    [[nodiscard]] QString askpassFolder() const;

    GitSettings m_settings;
    process::CommandRunner m_runner;
    std::shared_ptr<IdentityState> m_identity = std::make_shared<IdentityState>();
};

} // namespace quillmar::runtime
