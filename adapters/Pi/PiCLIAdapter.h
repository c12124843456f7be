#pragma once
// Drives one pi worker: each prompt is one run of "pi -p --no-extensions --offline --mode json"
// in the worker's folder, the prompt written to its standard input. Of the events on its
// standard output, each retry pi schedules is told at once ("retrying: …" as an `error`
// event), and the last message it ends is the answer (one chat message) or, when that call
// failed, the failed task's reason; its exit ends the task. At most one run at
// a time; pi asks for no approvals in this mode (its tools run unasked), so the manifest
// offers commands only.
//
// Where this adapter is stricter than a plain launcher:
// - the prompt never goes on the command line: pi would read "--version" as its option and
//   "@name" as a file to attach, and the process list would show it;
// - the folder's own extensions and packages do not run ("--no-extensions"), and nothing is
//   fetched ("--offline"); keys reach pi only through the environment;
// - MCP servers are not offered: when the folder has ".mcp.json", one log line says so;
// - of standard output only the lines of the events read are kept (the streamed deltas are
//   skipped as they come); the answer is kept whole up to 16 MiB (beyond, cut at a character
//   boundary with a "…" line and a log line), standard error only its last 64 KiB;
// - the busy test and the claim of the run are one step under the lock;
// - the stop command and `stop` end the run's whole process group.
//
// Thread safety: one mutex guards the state; the run's exit is handled on a thread of the
// process facility, holding the adapter weakly. No callback or yield happens under the lock.

#include "adapters/Framework/AgentAdapterBase.h"
#include "adapters/Framework/AgentProcess.h"

#include <QMap>

#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::pi {

class PiCLIAdapter final : public adapters::AgentAdapterBase, public std::enable_shared_from_this<PiCLIAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::pi;
    static inline const QString kManifestID = QStringLiteral("dev.mariozechner.pi");
    static inline const QString kHomepage = QStringLiteral("https://github.com/badlogic/pi-mono");
    static inline const QString kBusyMessage = QStringLiteral("Busy with another prompt — try again shortly.");
    static constexpr qsizetype kMaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kErrorTailBytes = 64 * 1024;

    [[nodiscard]] static std::shared_ptr<PiCLIAdapter> create(std::optional<QString> executableOverride = std::nullopt,
                                                              const Clock& clock = SystemClock::shared(),
                                                              adapters::AgentProcessSettings processSettings = {});
    ~PiCLIAdapter() override;

    // Set before `start`; an entry replaces an inherited variable of the same name.
    void setExtraEnvironment(QMap<QString, QString> environment);

    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

    // The running prompt's process id, while one runs.
    [[nodiscard]] std::optional<qint64> runningProcessID() const;

    [[nodiscard]] static QCoro::Task<std::optional<QString>> findExecutable();
    // "--version" on standard output, else on standard error (where pi prints it).
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

private:
    struct Run;

    PiCLIAdapter(std::optional<QString> executableOverride, const Clock& clock,
                 adapters::AgentProcessSettings processSettings);

    void emitKind(WorkerEventKind kind);
    // Reads the JSON lines of pi's output as they come: a retry pi schedules is told at once.
    void readOutput(Run& run, QByteArrayView chunk);
    void finishRun(const std::shared_ptr<Run>& run, const adapters::AgentExit& exit);

    const std::optional<QString> m_executableOverride;
    const adapters::AgentProcessSettings m_processSettings;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<QString> m_workingDirectory;
    std::optional<QString> m_executablePath;
    std::optional<QString> m_discoveredVersion;
    std::optional<TaskID> m_currentTaskID;
    std::shared_ptr<Run> m_current;
    bool m_detaching = false;
    bool m_mcpNoted = false;
    QMap<QString, QString> m_extraEnvironment;
};

} // namespace quillmar::pi
