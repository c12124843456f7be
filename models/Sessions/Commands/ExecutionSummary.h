#pragma once
// Where a worker actually ran compared with where the user asked, why the two differ, how
// long the launch took and where its workspace came from. Stored in the string metadata of
// the task or case it ran for (under the ExecutionSummaryKeys, with a sentence for the user
// under "runtimeNote") and carried as JSON inside other records.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct WorkSession;
struct WorkTask;

QUILLMAR_ENUM(WorkspaceSource, sessionWorkspace, remoteMounted, nativeFolder, containerLayer, none)

namespace ExecutionSummaryKeys {
inline const QString runtime = QStringLiteral("executionRuntime");
inline const QString stated = QStringLiteral("executionStated");
inline const QString fallback = QStringLiteral("executionFallback");
inline const QString latencyMS = QStringLiteral("executionLatencyMS");
inline const QString workspace = QStringLiteral("executionWorkspace");
inline const QStringList all = {runtime, stated, fallback, latencyMS, workspace};
} // namespace ExecutionSummaryKeys

// The sentence for the user about where the work ran.
inline const QString kRuntimeNoteKey = QStringLiteral("runtimeNote");

struct ExecutionSummary {
    RuntimePreference runtime;       // where the worker ran
    RuntimePreference statedRuntime; // what the user asked for (auto: left to the system)
    std::optional<QString> fallbackReason;
    std::optional<double> launchLatency; // seconds
    WorkspaceSource workspaceSource = WorkspaceSource::none;

    // Nothing fell back (an empty reason still counts as a fallback).
    [[nodiscard]] bool honoured() const { return !fallbackReason.has_value(); }
    // Words for where the worker ran; none for auto.
    [[nodiscard]] std::optional<QString> placePhrase() const;
    // "Ran on this Mac.", "Ran automatically on the cloud.", "Ran on … — reason."
    [[nodiscard]] std::optional<QString> note() const;
    // The sentence, unless the run was the ordinary one (left to the system, ran on this
    // Mac, nothing fell back).
    [[nodiscard]] std::optional<QString> noteWorthWriting() const;

    // The metadata map with this summary's five keys written; other keys stay.
    [[nodiscard]] StringMap writing(const std::optional<StringMap>& metadata) const;
    // The summary kept in a metadata map; none without a readable "executionRuntime".
    [[nodiscard]] static std::optional<ExecutionSummary> fromMetadata(const std::optional<StringMap>& metadata);
    // Writes `summary` (or removes it) with its "runtimeNote"; an emptied map becomes none.
    static void store(std::optional<StringMap>& metadata, const std::optional<ExecutionSummary>& summary);

    void encode(JsonObjectWriter& out) const;
    static ExecutionSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ExecutionSummary, runtime, statedRuntime, fallbackReason, launchLatency, workspaceSource)
};

// The summary kept on a work task or a case.
[[nodiscard]] std::optional<ExecutionSummary> executionSummary(const WorkTask& task);
void setExecutionSummary(WorkTask& task, const std::optional<ExecutionSummary>& summary);
[[nodiscard]] std::optional<ExecutionSummary> executionSummary(const WorkSession& session);
void setExecutionSummary(WorkSession& session, const std::optional<ExecutionSummary>& summary);
// The case's "runtimeNote".
[[nodiscard]] std::optional<QString> runtimeNote(const WorkSession& session);

} // namespace quillmar
