#pragma once
// One agent instance the companion supervises, wherever it runs. Besides its fixed members
// it carries `metadata`, an open string map in which the launch, squad, session and
// supervision code keep facts under well-known keys. Every writer goes through the typed
// accessors below, which keep each fact in the one string-map text form the readers
// expect; readers never fail and fall back to a stated default.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/ExecutorKind.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/RuntimeCapability.h"
#include "models/Workers/WorkerStatus.h"

#include <QSet>

namespace quillmar {

struct Worker {
    // Metadata keys of squads and crew member workspaces.
    struct SquadKey {
        static inline const QString role = QStringLiteral("squadRole");
        static inline const QString member = QStringLiteral("squadMember");
        static inline const QString lead = QStringLiteral("squadLead");
        static inline const QString ordinal = QStringLiteral("squadOrdinal");
        static inline const QString parent = QStringLiteral("squadParent");
        static inline const QString depth = QStringLiteral("squadDepth");
        static inline const QString memberWorkspace = QStringLiteral("memberWorkspace");
        static inline const QString memberWorkspacePath = QStringLiteral("memberWorkspacePath");
        static inline const QString memberBranch = QStringLiteral("memberBranch");
    };

    WorkerID id;
    QString name;
    QString wakeName;
    QString avatarSymbol;
    QString role;
    QString personality;
    AgentProvider provider = AgentProvider::claudeCode;
    WorkerStatus status = WorkerStatus::idle;
    std::optional<TaskID> currentTaskID;
    // Raw names of runtime capabilities.
    QSet<QString> capabilities;
    QString runtime;
    QUuid machineID;
    std::optional<Date> lastEventAt;
    // An absent map and an empty map are different values.
    std::optional<StringMap> metadata;

    Worker() = default;
    // An absent `wakeName` takes `name`.
    Worker(WorkerID id, QString name, std::optional<QString> wakeName, QString avatarSymbol, QString role,
           QString personality, AgentProvider provider, WorkerStatus status, std::optional<TaskID> currentTaskID,
           QSet<QString> capabilities, QString runtime, QUuid machineID, std::optional<Date> lastEventAt,
           std::optional<StringMap> metadata);

    // Out of line (Worker.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a worker.
    Worker(const Worker& other);
    Worker(Worker&& other) noexcept;
    Worker& operator=(const Worker& other);
    Worker& operator=(Worker&& other) noexcept;
    ~Worker();

    // --- Metadata. Writers: a value into an absent map creates it; none removes the key
    // and never creates a map.

    // "backend": where the worker runs ("sandbox:local", "docker:local", "remote:cloud").
    [[nodiscard]] std::optional<QString> backend() const;
    void setBackend(const std::optional<QString>& value);
    // "containerName", or the worker's name when the key is missing.
    [[nodiscard]] QString containerName() const;
    // "squadOrdinal" / "squadDepth": at least 1; 1 when missing or unreadable.
    [[nodiscard]] qint64 squadOrdinal() const;
    [[nodiscard]] qint64 squadDepth() const;
    // "finished" = "true"; false removes the key.
    [[nodiscard]] bool finished() const;
    void setFinished(bool value);
    [[nodiscard]] bool isFinished() const { return finished(); }
    // "adopted" = "true".
    [[nodiscard]] bool isAdopted() const;
    // "terminal" present, whatever its value.
    [[nodiscard]] bool hasLiveTerminal() const;
    [[nodiscard]] bool isTerminalHosted() const { return hasLiveTerminal(); }
    [[nodiscard]] std::optional<QString> solutionID() const;
    [[nodiscard]] std::optional<QString> automationID() const;
    // "runID".
    [[nodiscard]] std::optional<QString> automationRunID() const;
    [[nodiscard]] std::optional<QString> planStepID() const;
    // "previewPort": decimal text, no range check.
    [[nodiscard]] std::optional<qint64> previewPort() const;
    void setPreviewPort(std::optional<qint64> value);
    // "sessionID": read in either case, written upper-case.
    [[nodiscard]] std::optional<WorkSessionID> sessionID() const;
    void setSessionID(const std::optional<WorkSessionID>& value);
    [[nodiscard]] std::optional<QString> sessionName() const;
    void setSessionName(const std::optional<QString>& value);
    // "runtimeHostID": never empty; writing empty text removes the key.
    [[nodiscard]] std::optional<QString> runtimeHostID() const;
    void setRuntimeHostID(const std::optional<QString>& value);
    // "sessionFacts": compact JSON object of strings with sorted keys; an empty map removes.
    [[nodiscard]] StringMap sessionFacts() const;
    void setSessionFacts(const StringMap& value);
    // "executor": stored only when it differs from the provider's default.
    [[nodiscard]] ExecutorKind executorKind() const;
    void setExecutorKind(ExecutorKind value);
    // "reconnects": never negative; a negative value removes the key.
    [[nodiscard]] std::optional<qint64> reconnectCount() const;
    void setReconnectCount(std::optional<qint64> value);
    [[nodiscard]] std::optional<qint64> reconnects() const { return reconnectCount(); }
    // "lastReconnectAt": ISO 8601 UTC, written with whole seconds.
    [[nodiscard]] std::optional<Date> lastReconnectAt() const;
    void setLastReconnectAt(std::optional<Date> value);
    // Counts one more reconnect (an unreadable count counts as 0) at `at`.
    void noteReconnect(Date at);

    // Whether `capabilities` holds the capability's raw name exactly.
    [[nodiscard]] bool supports(RuntimeCapability capability) const;

    // The normalised name used for containers, folders and jobs: lower case, every run of
    // characters that are neither letters nor numbers turned into one "-", no "-" at either
    // end, at most 40 characters; "job" when nothing is left.
    [[nodiscard]] static QString containerSafeName(const QString& text);
    [[nodiscard]] static QString nameSlug(const QString& text) { return containerSafeName(text); }
    [[nodiscard]] static QString normalizedName(const QString& text) { return containerSafeName(text); }
    [[nodiscard]] static QString nameKey(const QString& text) { return containerSafeName(text); }

    void encode(JsonObjectWriter& out) const;
    static Worker decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Worker, id, name, wakeName, avatarSymbol, role, personality, provider, status, currentTaskID,
                           capabilities, runtime, machineID, lastEventAt, metadata)
};

} // namespace quillmar
