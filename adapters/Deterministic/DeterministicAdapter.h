#pragma once
// Runs one command job as a worker: a fixed program with its arguments, with no model, no
// prompts and no approvals. The job runs once, in the worker's folder; the tool lines it
// writes to its standard error become progress events, metrics and artifact names, and its
// end is reported in one `finishedTask` whose summary is built from the end of its standard
// output, the metrics and the artifacts.
//
// Where this adapter is stricter than the plain recipe:
// - the command goes to "/usr/bin/env" after "--", and a command holding "=" (which env
//   would take for an assignment) or an empty one (env would print the environment) is
//   refused as `spawnFailed`; a command named by its absolute path starts directly, and
//   goes to env only when the system cannot run it as it is (the job then ends as env
//   makes it);
// - pause, resume and interrupt go to the job's whole process group, and `stop` terminates
//   the group and kills what is left of it after the grace period;
// - standard output is read while the job runs and only its last `kOutputTailBytes` are
//   kept (a leading "…" line says the rest was cut); standard-error lines are capped like
//   agent lines;
// - when the launch fails, both pipes are closed, so nothing waits for their end.
//
// Thread safety: one mutex guards the state (the adapter's state queue). The job's reader
// and exit threads call in; no event is yielded under the mutex.

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/AgentProcess.h"
#include "adapters/Framework/LineSplitter.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Clock.h"

#include <QMap>
#include <QPair>
#include <QStringList>
#include <qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quillmar::deterministic {

class DeterministicAdapter final : public adapters::AgentAdapter,
                                   public std::enable_shared_from_this<DeterministicAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::deterministic;
    // How much of the end of the job's standard output the summary keeps.
    static constexpr qsizetype kOutputTailBytes = qsizetype(64) * 1024;

    // One line of the job's standard error that reports to the adapter:
    //   @@STAGE <percent> [label]     @@METRIC <key>=<value>     @@ARTIFACT <name> [path]
    struct ToolLine {
        struct Stage {
            // A fraction of 1.
            double percent = 0;
            QString label;
            QUILLMAR_RECORD_FIELDS(Stage, percent, label)
        };
        struct Metric {
            QString key;
            QString value;
            QUILLMAR_RECORD_FIELDS(Metric, key, value)
        };
        struct Artifact {
            QString name;
            std::optional<QString> path;
            QUILLMAR_RECORD_FIELDS(Artifact, name, path)
        };

        std::variant<Stage, Metric, Artifact> value;

        [[nodiscard]] static ToolLine stage(double percent, QString label) { return {Stage{percent, std::move(label)}}; }
        [[nodiscard]] static ToolLine metric(QString key, QString value)
        {
            return {Metric{std::move(key), std::move(value)}};
        }
        [[nodiscard]] static ToolLine artifact(QString name, std::optional<QString> path = std::nullopt)
        {
            return {Artifact{std::move(name), std::move(path)}};
        }

        template <typename Case>
        [[nodiscard]] const Case* as() const
        {
            return std::get_if<Case>(&value);
        }

        // The tool line `line` holds, if any. Numbers are read the same in every locale.
        [[nodiscard]] static std::optional<ToolLine> parse(QStringView line);

        QUILLMAR_RECORD_FIELDS(ToolLine, value)
    };

    [[nodiscard]] static std::shared_ptr<DeterministicAdapter> create(QString command, QStringList arguments,
                                                                      const Clock& clock = SystemClock::shared(),
                                                                      adapters::AgentProcessSettings processSettings = {});
    ~DeterministicAdapter() override;

    // Variables added to the application's environment for the job; read once by `start`.
    [[nodiscard]] QMap<QString, QString> extraEnvironment() const;
    void setExtraEnvironment(QMap<QString, QString> environment);

    // --- AgentAdapter
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // Returns once the job is launched; throws `spawnFailed` when it cannot be.
    QCoro::Task<> start(Worker worker, QString folder) override;
    [[nodiscard]] std::shared_ptr<adapters::WorkerEventStream> events() const override { return m_events; }
    QCoro::Task<> handle(WorkerCommand command) override;
    // The job has no input: nothing to do.
    QCoro::Task<> send(QString prompt) override;
    // The adapter never asks for approval: nothing to do.
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

    // Always there: jobs are run through "/usr/bin/env"; nothing is searched.
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

private:
    DeterministicAdapter(QString command, QStringList arguments, const Clock& clock,
                         adapters::AgentProcessSettings processSettings);

    void launch(const QString& folder, QMap<QString, QString> environment);
    bool startProcess(const adapters::AgentLaunch& launch);
    void receiveOutput(QByteArrayView chunk);
    void receiveError(QByteArrayView chunk);
    void handleToolLine(const QByteArray& line);
    void processDidExit(const adapters::AgentExit& exit);
    void finishIfReady();
    void emitKind(WorkerEventKind kind);

    const QString m_command;
    const QStringList m_arguments;
    const Clock& m_clock;
    const std::shared_ptr<adapters::WorkerEventStream> m_events = std::make_shared<adapters::WorkerEventStream>();
    adapters::AgentProcess m_process;
    // Touched only by the job's reader thread.
    adapters::LineSplitter m_errorLines;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<TaskID> m_taskID;
    // The end of the job's standard output, and whether anything before it was dropped.
    QByteArray m_outputTail;
    bool m_outputCut = false;
    QList<QPair<QString, QString>> m_metrics;
    QStringList m_artifacts;
    bool m_detaching = false;
    bool m_crashed = false;
    bool m_midTask = false;
    bool m_didFinish = false;
    bool m_processExited = false;
    bool m_processSuccess = false;
    bool m_stderrDone = false;
    QMap<QString, QString> m_extraEnvironment;
};

} // namespace quillmar::deterministic
