#pragma once
// Runs one local program for an automation or a job: by its absolute path with an argument
// list (never through a shell), an optional working folder, and an environment whose search
// path also covers the usual package folders. `run` waits for the end and gives both output
// texts; `stream` gives the text the program writes while it runs.
//
// The child leads a process group of its own, and every stop (a cancel, the time limit, a
// dropped stream) terminates the whole group and kills it after the grace, so children the
// program started (through /usr/bin/env, say) end with it. The child inherits the
// application's environment without the companion's own secrets.
//
// A runner serves one program at a time; copies share its state. `cancel` may be called from
// any thread; `run` and `stream` from a thread that runs a Qt event loop, which the child's
// pipes and timers live on.

#include "QuillmarCore/Async/Stream.h"

#include "models/Foundation/Error.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar::automation {

enum class ProcessErrorCode { nonZeroExit, executionFailed, timedOut, executableNotFound };

class ProcessError : public ErrorWithCode<ProcessErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    // "Process exited with code <code>: <stderr>".
    [[nodiscard]] static ProcessError nonZeroExit(qint32 code, const QString& stderrText);
    // "Execution failed: <reason>".
    [[nodiscard]] static ProcessError executionFailed(const QString& reason);
    // "Process timed out after <whole seconds> seconds".
    [[nodiscard]] static ProcessError timedOut(double seconds);
    [[nodiscard]] static ProcessError executableNotFound();

    [[nodiscard]] qint32 exitCode() const { return m_exitCode; }
    [[nodiscard]] const QString& standardError() const { return m_stderr; }

private:
    qint32 m_exitCode = 0;
    QString m_stderr;
};

class AutomationProcessRunner {
public:
    struct Output {
        QString stdout;
        QString stderr;
        // Always 0: any other status fails the run.
        qint32 exitCode = 0;
    };

    // What one run is given. A time limit of 0 or less, or none, means no limit; one beyond
    // what a timer can hold (about 24 days) counts as none.
    struct Request {
        QString executable;
        QStringList arguments;
        std::optional<QString> workingDirectory;
        std::optional<QMap<QString, QString>> environment;
        std::optional<double> timeLimit;
    };

    AutomationProcessRunner();

    // Fails with `ProcessError` or, after `cancel`, with `async::AsyncError::cancelled()`.
    // Standard output or error that is not UTF-8 as a whole reads as the empty text.
    [[nodiscard]] QCoro::Task<Output> run(Request request) const;
    // The text chunks the program writes (a chunk that is not UTF-8 on its own is dropped);
    // ends with the errors of `run` except `timedOut`: at the time limit the timeout line is
    // written into the stream and the program stopped, which ends the stream with
    // `nonZeroExit`. Dropping the stream stops the program.
    [[nodiscard]] async::Stream<QString> stream(Request request) const;
    // Stops the program running now (the run or stream then ends cancelled); with none
    // running it only marks a request the next start clears.
    void cancel() const;

    // The child's environment: the application's (without the companion's secrets), PATH set
    // to the system folders, the user's ~/.local/bin and the application's PATH, each folder
    // once, then the overrides laid over it.
    [[nodiscard]] static QMap<QString, QString> childEnvironment(const std::optional<QMap<QString, QString>>& overrides);
    [[nodiscard]] static QMap<QString, QString> childEnvironment(const std::optional<QMap<QString, QString>>& overrides,
                                                                 const QMap<QString, QString>& application);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::automation
