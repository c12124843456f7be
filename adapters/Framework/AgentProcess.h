#pragma once
// The long-lived child of an agent adapter: one agent program run by absolute path with an
// argument list in the worker's folder, with the application's environment and the
// adapter's extra variables laid over it, its standard input and output as pipes and its
// standard error sent to the null device.
//
// - The child leads a process group of its own, and every signal goes to the group: agents
//   that are wrappers around a native child (node launchers) are paused, resumed,
//   interrupted and stopped whole.
// - A reader thread cuts the output into lines at the line feed (`LineSplitter`: a last
//   fragment without one is dropped, an over-long line is dropped and reading goes on).
// - An exit watcher reports the exit once, after the output has ended (or a short grace
//   when a descendant holds it open).
// - `startJob` runs a command job instead: no input (or one written whole and closed), and
//   both outputs read as they arrive.
// - `startStream` runs a relay: its input stays open for `write`, its output is handed over
//   in raw chunks as they arrive, and a consumer that falls behind pauses the reading (the
//   child then blocks on a full pipe; nothing is lost).
// - `stop` sends the terminate signal (and the continue signal, for a paused child) to the
//   group and, after a grace, the kill signal to whatever is left of it. The leader is not
//   reaped before that, so its group id cannot be taken by another process meanwhile.
//
// Thread safety: every member may be called from any thread. One mutex guards the state;
// a second one serialises writes so that each line reaches the pipe whole. The handlers run
// on the reader and exit threads, never under either lock.

#include "adapters/Framework/LineSplitter.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {

struct AgentLaunch {
    // Absolute; a relative path is refused.
    QString executable;
    QStringList arguments;
    QString workingDirectory;
    // Laid over the application's environment; an entry replaces an inherited one.
    QMap<QString, QString> extraEnvironment;
};

struct AgentExit {
    // The exit code of a child that exited, none for one ended by a signal.
    std::optional<int> code;
    std::optional<int> signal;

    [[nodiscard]] bool isSuccess() const { return code == 0; }
};

struct AgentProcessSettings {
    // Between the terminate signal and the kill signal of `stop`.
    std::chrono::milliseconds killGrace{3000};
    // How long the exit report waits for the output to end after the child exited.
    std::chrono::milliseconds drainGrace{2000};
    qsizetype maxLineBytes = LineSplitter::kDefaultMaxLineBytes;
};

class AgentProcess {
public:
    using LineHandler = std::function<void(const QByteArray& line)>;
    using ExitHandler = std::function<void(const AgentExit& exit)>;
    // Bytes of one output of a job as they arrive; an empty chunk marks that output's end.
    using ChunkHandler = std::function<void(QByteArrayView chunk)>;

    explicit AgentProcess(AgentProcessSettings settings = {});
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    // Stops a child that still runs.
    ~AgentProcess();

    // Launches the child; false when it cannot be started (or was started before). `onLine`
    // gets each complete line without its line feed, `onExit` the exit, once.
    bool start(const AgentLaunch& launch, LineHandler onLine, ExitHandler onExit);
    // Launches the child as a job: standard input from the null device (or, with `input`, a
    // pipe that a thread of its own writes `input` to whole and then closes), standard output
    // and standard error each through a pipe, both read by one thread as bytes arrive, so
    // that neither pipe can fill up and stall the job. `onExit` comes after both ended (or
    // the drain grace). False as for `start`, with the pipes closed.
    bool startJob(const AgentLaunch& launch, ChunkHandler onOutput, ChunkHandler onError, ExitHandler onExit,
                  std::optional<QByteArray> input = std::nullopt);

    // Launches the child with its standard input a pipe kept open for `write`, its standard
    // output read by a thread as bytes arrive (an empty chunk marks its end) and its standard
    // error sent to the null device. False as for `start`.
    bool startStream(const AgentLaunch& launch, ChunkHandler onOutput, ExitHandler onExit);
    // Holds the reader before its next read until `resumeReading` (or `stop`); any thread.
    void pauseReading();
    void resumeReading();

    // Started and not yet exited.
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::optional<AgentExit> exit() const;
    // The child's process id, which is also its group id; none before the start.
    [[nodiscard]] std::optional<qint64> processID() const;
    [[nodiscard]] bool stopRequested() const;

    // Writes the bytes to the child's standard input in one piece; false when the child is
    // not running or the write fails.
    bool write(QByteArrayView bytes);
    // Sends `signal` to the child's group; false when it is not running.
    bool signalGroup(int signal);
    // Terminates the group without waiting; idempotent.
    void stop();

    class State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::adapters
