#pragma once
// The one way the application runs an outside program: an absolute path and an argument
// list (never a shell), a time-out in seconds, both output streams and the exit code back.
//
// A `CommandRunner` is a value holding its run function, so a component can be given another
// one (tests give fakes); copies share the function. `CommandRunner::live()` starts real child
// processes:
//   - only absolute paths run (no lookup); a program that cannot be started fails the run
//     with `CommandRunnerError::spawnFailed()`;
//   - the child inherits the environment (unless its `CommandOptions` say not) and working
//     folder, with the entries and the folder of its `CommandOptions` laid over them; its
//     standard input is the null device unless the options give bytes for it; it leads a
//     process group of its own;
//   - both streams are read while it runs, each kept up to a limit (the rest is read and
//     dropped, and the result says which stream was cut);
//   - at the time-out, or when the cancellation token fires, the child's group gets the
//     terminate signal, then the kill signal after a grace period if the child is still
//     running; a timed-out run returns its result (exit code 15, or 9 after the kill), a
//     cancelled one fails with `async::AsyncError::cancelled()` once the child has ended;
//   - once the child has exited, output still held open by its descendants is read for a
//     short grace at most; descendants of a child that exited by itself are left alone.
//
// Threads: `run` may be called from any thread that runs a Qt event loop, by several callers
// at once; the run's child, pipes and timers live on that thread and no thread blocks. The
// token may be cancelled from any thread.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Process/CommandResult.h"
#include "QuillmarCore/Process/CommandRunnerError.h"

#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <QByteArray>
#include <QMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::process {

// How a live runner stops children and bounds what it keeps.
struct CommandRunnerSettings {
    // Between the terminate signal and the kill signal.
    std::chrono::milliseconds killGrace{5000};
    // How long output is still read once the child has exited.
    std::chrono::milliseconds drainGrace{2000};
    // Bytes kept of each stream.
    qsizetype outputLimit = qsizetype(64) * 1024 * 1024;
};

// What one run changes of what the child inherits.
struct CommandOptions {
    // Laid over the inherited environment, replacing same-named variables.
    QMap<QString, QString> environment;
    // False: `environment` is the child's whole environment, nothing inherited.
    bool inheritsEnvironment = true;
    // The child's working folder; empty: the application's.
    QString workingFolder;
    // Written to the child's standard input, which is then closed; none: the null device.
    std::optional<QByteArray> standardInput;
    // An open descriptor the child gets as its standard input (in place of the bytes above),
    // so it reads the very file the caller opened and checked; the caller keeps it open for
    // the run. -1: none.
    int standardInputDescriptor = -1;

    friend bool operator==(const CommandOptions&, const CommandOptions&) = default;
};

class CommandRunner {
public:
    using RunFunction = std::function<QCoro::Task<CommandResult>(
        QString executable, QStringList arguments, double timeout, async::CancellationToken cancellation)>;
    using OptionsRunFunction =
        std::function<QCoro::Task<CommandResult>(QString executable, QStringList arguments, double timeout,
                                                 CommandOptions options, async::CancellationToken cancellation)>;

    // A runner that takes no options: they are dropped (fakes that start nothing).
    explicit CommandRunner(RunFunction run);
    explicit CommandRunner(OptionsRunFunction run);

    // Runs `executable` with `arguments` (given to the child after its program name) and a
    // time-out in seconds.
    [[nodiscard]] QCoro::Task<CommandResult> run(QString executable, QStringList arguments, double timeout,
                                                 async::CancellationToken cancellation = {}) const;
    [[nodiscard]] QCoro::Task<CommandResult> run(QString executable, QStringList arguments, double timeout,
                                                 CommandOptions options,
                                                 async::CancellationToken cancellation = {}) const;

    // The runner of real child processes with the default settings, made once.
    [[nodiscard]] static const CommandRunner& live();
    [[nodiscard]] static CommandRunner live(CommandRunnerSettings settings);

private:
    std::shared_ptr<const OptionsRunFunction> m_run;
};

} // namespace quillmar::process
