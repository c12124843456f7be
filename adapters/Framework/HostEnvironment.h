#pragma once
// The environment child processes of the application get: this process's variables laid over
// those of the user's login shell, which is run once ("$SHELL -ilc env", else "/bin/zsh") and
// read back. `shared()` caches the first answer for the life of the process; the login shell's
// `PATH` can also be appended to an environment of the caller's.
//
// The shell runs through the command runner: standard input is the null device, both outputs
// are captured, and at the time-out (5 s) its whole process group is stopped in stages. A shell
// that cannot start, fails, is stopped or prints no variable counts as printing nothing.
//
// Main thread (any thread with an event loop); the cache is guarded by a mutex, the shell runs
// outside it, so two first readers may each run it and the later answer is kept.

#include "QuillmarCore/Process/CommandRunner.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quillmar::adapters {

// Variable name to value.
using Environment = QMap<QString, QString>;

class HostEnvironment {
public:
    struct Setup {
        process::CommandRunner runner = process::CommandRunner::live();
        // This process's own variables; `SHELL` among them names the login shell.
        std::function<Environment()> processEnvironment = &HostEnvironment::processEnvironment;
        double timeout = 5.0;
    };

    explicit HostEnvironment(Setup setup);
    HostEnvironment();

    // The one the application uses.
    [[nodiscard]] static HostEnvironment& shared();

    // This process's environment variables as they are now.
    [[nodiscard]] static Environment processEnvironment();
    // The variables of `env` output: one "NAME=value" per line, the value up to the line's end
    // ("=" included); lines without "=" or with an empty name are skipped; a later line wins.
    // None when nothing was found.
    [[nodiscard]] static std::optional<Environment> parseEnv(const QString& output);

    // The login shell's variables, read afresh; none when it gave none.
    [[nodiscard]] QCoro::Task<std::optional<Environment>> loginShellEnvironment() const;
    // The login shell's variables with this process's laid over them; computed once.
    [[nodiscard]] QCoro::Task<Environment> current();
    // `environment` with the login shell's `PATH` entries appended to its own, each entry kept
    // once, at its first place. Unchanged when the shell gives no `PATH`.
    [[nodiscard]] QCoro::Task<Environment> withLoginShellPath(Environment environment) const;

private:
    Setup m_setup;
    mutable QMutex m_mutex;
    std::optional<Environment> m_value;
};

} // namespace quillmar::adapters
