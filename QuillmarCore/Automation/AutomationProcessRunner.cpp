/*
 * Runs one program for an automation in one of two ways that share a cancel state. Both start with
 * State::begin, refuse a path with nothing at it, and record a CancellationSource before the
 * launch, which State::end removes when the program is over. run awaits the command runner and
 * sorts the outcome into time-out, cancel, failure or exit status; stream hands over to a
 * StreamedChild, which forwards output as it arrives and deletes itself at the end. cancel fires
 * the recorded source, and the ending program learns from State::end that it was asked to stop.
 */
#include "QuillmarCore/Automation/AutomationProcessRunner.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Process/ProcessGroup.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>

namespace quillmar::automation {

using async::AsyncError;
using async::CancellationSource;

ProcessError ProcessError::nonZeroExit(qint32 code, const QString& stderrText)
{
    // The program's text goes in last, so a %1 or %2 inside it is not taken for a placeholder.
    ProcessError error(ProcessErrorCode::nonZeroExit, QStringLiteral("Process exited with code %1: %2").arg(code).arg(stderrText));
    error.m_exitCode = code;
    error.m_stderr = stderrText;
    return error;
}

ProcessError ProcessError::executionFailed(const QString& reason)
{
    return ProcessError(ProcessErrorCode::executionFailed, QStringLiteral("Execution failed: ") + reason);
}

ProcessError ProcessError::timedOut(double seconds)
{
    // The seconds are cut, not rounded: a limit of 1.9 reads as 1 and one of 0.5 as 0.
    return ProcessError(ProcessErrorCode::timedOut,
                        QStringLiteral("Process timed out after %1 seconds").arg(qint64(std::trunc(seconds))));
}

ProcessError ProcessError::executableNotFound()
{
    return ProcessError(ProcessErrorCode::executableNotFound, QStringLiteral("Executable not found"));
}

// Shared by the copies of a runner, a running coroutine and a StreamedChild, so it stays alive
// when the runner that started the program is gone.
struct AutomationProcessRunner::State {
    std::mutex mutex;
    // The stop of the program running now; none before a start and after the end.
    std::shared_ptr<CancellationSource> current;
    // Set by cancel alone. The time limit and a dropped stream also stop the program, but must not
    // make it end as cancelled.
    bool cancelRequested = false;

    void begin()
    {
        // A cancel asked for while nothing ran must not count against the program about to start.
        const std::lock_guard lock(mutex);
        cancelRequested = false;
    }
    void record(const std::shared_ptr<CancellationSource>& source)
    {
        const std::lock_guard lock(mutex);
        current = source;
    }
    // Whether a cancel came while it ran; the request is cleared.
    bool end(const std::shared_ptr<CancellationSource>& source)
    {
        const std::lock_guard lock(mutex);
        // After a cancel the field is already empty, and a source recorded by another start is not
        // this program's to remove.
        if (current == source)
            current.reset();
        return std::exchange(cancelRequested, false);
    }
};

namespace {

// Only an absolute path with something at it is handed to the launch; what stands there (a
// folder, a file that may not be executed) is the launch's to refuse.
bool executableExists(const QString& path)
{
    // A bare name such as python3 is refused here, not looked up in PATH.
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo::exists(path);
}

std::optional<std::chrono::milliseconds> limitDelay(const std::optional<double>& seconds)
{
    // Written as a negation so that NaN, which compares false with everything, also means no
    // limit.
    if (!seconds || !(*seconds > 0))
        return std::nullopt;
    // Rounded up, so a tiny limit does not become 0 ms: 0.0004 s is 0.4 ms and gives 1, while 1.5
    // s gives 1500.
    const double ms = std::ceil(*seconds * 1000.0);
    // Tested before the cast, since converting an infinite or too large double to an integer is
    // undefined.
    if (!(ms < double(INT_MAX)))
        return std::nullopt;
    return std::chrono::milliseconds(qint64(ms));
}

// The command runner gives text with ill-formed bytes replaced; such a text reads as empty,
// as a buffer that is not UTF-8 as a whole does.
QString wholeUtf8OrEmpty(const QString& text)
{
    return text.contains(QChar::ReplacementCharacter) ? QString() : text;
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless: a sequence cut off at the end of the bytes is an error, not something kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on the conversion to QString, so hasError says nothing until this line
    // has run; auto would put it off.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The companion's own credentials never reach an automation's program.
bool isCompanionSecret(const QString& name)
{
    if (name == u"QUILLMAR_GATEWAY_TOKEN" || name == u"QUILLMAR_CAPABILITY_URL")
        return true;
    // QUILLMAR_INGEST_TOKEN is held back, for one, while QUILLMAR_INGEST_URL passes. The
    // comparison is case-sensitive.
    return name.startsWith(u"QUILLMAR_INGEST") && name.endsWith(u"TOKEN");
}

QMap<QString, QString> applicationEnvironment()
{
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        environment.insert(key, system.value(key));
    return environment;
}

// The run stopped from the child's own thread, whichever thread asked: the request is posted
// to the child only while it is alive.
class StopGuard {
public:
    void attach(QObject* child) { const std::lock_guard lock(m_mutex); m_child = child; }
    void detach() { const std::lock_guard lock(m_mutex); m_child = nullptr; }
    template <typename Stop>
    void post(Stop stop)
    {
        // Held while posting, so detach, and with it the child's destructor, waits until the call
        // is queued. Qt discards queued calls whose receiver is destroyed before they run.
        const std::lock_guard lock(m_mutex);
        if (m_child)
            QMetaObject::invokeMethod(m_child, std::move(stop), Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QObject* m_child = nullptr;
};

// Runs the process of one stream. It has no parent or other owner and goes away through
// finishLater; it lives on the thread that called stream, whose event loop delivers the process
// signals, the watchdog and the posted stops.
class StreamedChild final : public QObject {
public:
    StreamedChild(std::shared_ptr<AutomationProcessRunner::State> state, async::StreamWriter<QString> writer,
                  AutomationProcessRunner::Request request)
        : m_state(std::move(state)), m_writer(std::move(writer)), m_request(std::move(request))
    {
        m_guard->attach(this);
    }
    // Detached in the body, before any member is destroyed, so no stop can be posted to a
    // half-destroyed child.
    ~StreamedChild() override { m_guard->detach(); }

    void start()
    {
        QProcessEnvironment environment;
        const QMap<QString, QString> child = AutomationProcessRunner::childEnvironment(m_request.environment);
        for (auto it = child.cbegin(); it != child.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProgram(m_request.executable);
        m_process.setArguments(m_request.arguments);
        m_process.setProcessEnvironment(environment);
        // A program that reads its input sees the end at once instead of waiting for text nobody
        // sends.
        m_process.setStandardInputFile(QProcess::nullDevice());
        if (m_request.workingDirectory)
            m_process.setWorkingDirectory(*m_request.workingDirectory);
        process::startInOwnGroup(m_process);

        // The signals are connected before the launch, so a failure reported during start() is not
        // missed.
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { forward(m_process.readAllStandardOutput(), false); });
        connect(&m_process, &QProcess::readyReadStandardError, this, [this] { forward(m_process.readAllStandardError(), true); });
        connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) { ended(code); });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // A crash raises this signal too, but finished follows it and ended deals with it.
            // After FailedToStart no finished comes.
            if (error == QProcess::FailedToStart)
                failedToStart();
        });

        const auto guard = m_guard;
        // The guard is captured by value, so a callback that outlasts the child still finds it and
        // posts nothing. The child itself is touched only inside the posted call, on its own
        // thread.
        const auto stopper = [guard, this] { guard->post([this] { m_stop.begin(); }); };
        m_cancelled = m_source->token().onCancelled(stopper);
        m_dropped = m_writer.token().onCancelled(stopper);

        // Recorded before the launch, so a cancel during the start still reaches it.
        m_state->record(m_source);
        m_process.start();
        if (const auto delay = limitDelay(m_request.timeLimit)) {
            m_watchdog.setSingleShot(true);
            m_watchdog.callOnTimeout(this, [this] {
                // The start may have failed, or the program ended, before the timer fired; no
                // timeout line belongs in the stream then.
                if (m_process.state() == QProcess::NotRunning)
                    return;
                m_writer.yield(QStringLiteral("\nProcess exceeded %1s - stopping (timeout).\n")
                                   .arg(qint64(std::trunc(*m_request.timeLimit))));
                // The shared cancel flag stays unset, so ended judges this stop by the exit status
                // and not as a cancel.
                m_stop.begin();
            });
            m_watchdog.start(*delay);
        }
    }

    [[nodiscard]] std::shared_ptr<CancellationSource> source() const { return m_source; }

private:
    void forward(const QByteArray& chunk, bool isError)
    {
        if (chunk.isEmpty())
            return;
        // Collected as raw bytes before decoding: a character split over two chunks decodes in
        // neither, but does in the whole text that ended puts into the error.
        if (isError)
            m_stderr.append(chunk);
        if (auto text = strictUtf8(chunk))
            m_writer.yield(std::move(*text));
    }

    void ended(int code)
    {
        if (m_done)
            return;
        // The first of ended and failedToStart settles the stream; a later call must not end the
        // writer again.
        m_done = true;
        m_watchdog.stop();
        // Output still buffered goes out before the writer ends, and m_stderr is complete before
        // the error text is made from it.
        forward(m_process.readAllStandardOutput(), false);
        forward(m_process.readAllStandardError(), true);
        // Looked at before the exit status, so a program that exits with 0 after a cancel still
        // ends the stream as cancelled.
        const bool cancelled = m_state->end(m_source);
        if (cancelled)
            m_writer.fail(AsyncError::cancelled());
        else if (code == 0 && m_process.exitStatus() == QProcess::NormalExit)
            m_writer.finish();
        else
            m_writer.fail(ProcessError::nonZeroExit(code, strictUtf8(m_stderr).value_or(QString())));
        finishLater();
    }

    void failedToStart()
    {
        if (m_done)
            return;
        m_done = true;
        // The answer is not used: a failed start is reported as such even if a cancel came
        // meanwhile. The call still removes the source and clears the request.
        m_state->end(m_source);
        m_writer.fail(ProcessError::executionFailed(m_process.errorString()));
        finishLater();
    }

    void finishLater()
    {
        // Both stop sources are cut off before the deletion is scheduled.
        m_cancelled.reset();
        m_dropped.reset();
        m_guard->detach();
        // Not deleted directly: this runs inside a signal of m_process, a member, and possibly
        // still within start().
        deleteLater();
    }

    std::shared_ptr<AutomationProcessRunner::State> m_state;
    async::StreamWriter<QString> m_writer;
    AutomationProcessRunner::Request m_request;
    std::shared_ptr<CancellationSource> m_source = std::make_shared<CancellationSource>();
    std::shared_ptr<StopGuard> m_guard = std::make_shared<StopGuard>();
    QProcess m_process;
    // Declared after m_process, to which it is bound, so it is destroyed first.
    process::StagedStop m_stop{m_process};
    QTimer m_watchdog;
    QByteArray m_stderr;
    async::CancellationRegistration m_cancelled;
    async::CancellationRegistration m_dropped;
    bool m_done = false;
};

} // namespace

AutomationProcessRunner::AutomationProcessRunner() : m_state(std::make_shared<State>()) {}

QMap<QString, QString> AutomationProcessRunner::childEnvironment(const std::optional<QMap<QString, QString>>& overrides)
{
    return childEnvironment(overrides, applicationEnvironment());
}

QMap<QString, QString> AutomationProcessRunner::childEnvironment(const std::optional<QMap<QString, QString>>& overrides,
                                                                 const QMap<QString, QString>& application)
{
    QMap<QString, QString> environment;
    for (auto it = application.cbegin(); it != application.cend(); ++it) {
        if (!isCompanionSecret(it.key()))
            environment.insert(it.key(), it.value());
    }

    QStringList folders = {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                           QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    // The home folder Qt reports stands in only when HOME is missing; a HOME set to the empty text
    // adds no folder.
    const QString home = application.value(QStringLiteral("HOME"), QDir::homePath());
    if (!home.isEmpty())
        folders.append(home + QStringLiteral("/.local/bin"));
    // An empty entry would mean the working folder: left out.
    folders.append(application.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts));
    // The first occurrence stays, so the system folders win. With HOME /home/me and PATH
    // /opt/x::/usr/bin the result ends in /sbin:/home/me/.local/bin:/opt/x, and /usr/bin keeps its
    // earlier place.
    folders.removeDuplicates();
    environment.insert(QStringLiteral("PATH"), folders.join(u':'));

    // Laid on last, so a PATH given here replaces the list built above as a whole.
    if (overrides) {
        for (auto it = overrides->cbegin(); it != overrides->cend(); ++it)
            environment.insert(it.key(), it.value());
    }
    return environment;
}

void AutomationProcessRunner::cancel() const
{
    std::shared_ptr<CancellationSource> taken;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->cancelRequested = true;
        // Moved out under the lock but fired after it is released, so the callbacks do not run
        // with the state's mutex held. A second cancel finds no source and only sets the flag.
        taken = std::move(m_state->current);
    }
    if (taken)
        taken->cancel();
}

QCoro::Task<AutomationProcessRunner::Output> AutomationProcessRunner::run(Request request) const
{
    // A copy of its own, because the runner may be destroyed while the coroutine is suspended.
    const std::shared_ptr<State> state = m_state;
    state->begin();
    if (!executableExists(request.executable))
        throw ProcessError::executableNotFound();

    process::CommandOptions options;
    options.environment = childEnvironment(request.environment);
    // The map above already holds what the child may see of the application's environment;
    // inheriting would bring the secrets back.
    options.inheritsEnvironment = false;
    if (request.workingDirectory)
        options.workingFolder = *request.workingDirectory;

    const auto source = std::make_shared<CancellationSource>();
    state->record(source);
    // The limit stops the child's whole group through the same path as a cancel.
    bool timedOut = false;
    // Declared after the flag its callback refers to, so the timer is gone before the flag is.
    QTimer limit;
    if (const auto delay = limitDelay(request.timeLimit)) {
        limit.setSingleShot(true);
        limit.callOnTimeout([&timedOut, source] {
            timedOut = true;
            source->cancel();
        });
        limit.start(*delay);
    }

    process::CommandResult result;
    // Kept until the timer is stopped and the state ended, which must happen on failure as well as
    // on success.
    std::exception_ptr failure;
    try {
        // No time-out of its own: the limit above stops it, so a timed-out run is told apart.
        QCoro::Task<process::CommandResult> running =
            process::CommandRunner::live().run(request.executable, request.arguments,
                                               std::numeric_limits<double>::infinity(), std::move(options),
                                               source->token());
        result = co_await running;
    } catch (const process::CommandRunnerError& error) {
        failure = std::make_exception_ptr(ProcessError::executionFailed(error.message()));
    } catch (...) {
        failure = std::current_exception();
    }
    limit.stop();
    const bool cancelled = state->end(source);
    // The limit and a cancel stop the program through the same source, so the command runner's own
    // outcome cannot tell them apart. The flags are asked first, the limit before the cancel, and
    // only then the failure.
    if (timedOut)
        throw ProcessError::timedOut(*request.timeLimit);
    if (cancelled)
        throw AsyncError::cancelled();
    if (failure)
        std::rethrow_exception(failure);
    if (result.exitCode != 0)
        throw ProcessError::nonZeroExit(result.exitCode, wholeUtf8OrEmpty(result.stderr));
    co_return Output{wholeUtf8OrEmpty(result.stdout), wholeUtf8OrEmpty(result.stderr), 0};
}

async::Stream<QString> AutomationProcessRunner::stream(Request request) const
{
    m_state->begin();
    auto [stream, writer] = async::Stream<QString>::make();
    if (!executableExists(request.executable)) {
        // Reported through the stream, not thrown, so callers find this error where they find the
        // others.
        writer.fail(ProcessError::executableNotFound());
        return std::move(stream);
    }
    auto* child = new StreamedChild(m_state, std::move(writer), std::move(request));
    child->start();
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
}

} // namespace quillmar::automation
