#pragma once
// The pure rules of switching a case's worker to another agent, one home for the hub and the
// supervisor: the normal form of agent names, the agent of a runtime, the case's current
// agent, the takeover briefs the incoming agent starts from, the candidate lists and the
// stored strike count.

#include "models/Coding/StringMap.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sessions {

// The name lower-cased with only its letters and digits kept: "Claude Code" → "claudecode".
[[nodiscard]] QString normalizedAgentName(const QString& name);
// The one catalog option whose runtime is exactly `runtime`; none when none or several are.
[[nodiscard]] std::optional<QString> agentForRuntime(const QString& runtime);
// The session's agent: its "handoff.current" when that names an option, else the option of
// its resume record's runtime and backend, else the option whose id, runtime or name has the
// normal form of `workerRuntime`.
[[nodiscard]] std::optional<QString> currentAgentOf(const WorkSession& session,
                                                    const std::optional<QString>& workerRuntime);
// The brief's lines from the previous agent's label, the incoming agent's name and the
// session's tasks (oldest first): the goal, the steps done and open, the workspace's mounts.
[[nodiscard]] QString composeTakeoverBrief(const QString& previous, const QString& incoming,
                                           const QList<WorkTask>& tasks);
// The short brief for a worker whose previous agent is not known to the sender: the goal and
// the open steps only, pointing the incoming agent at its working tree.
[[nodiscard]] QString composeWorkingTreeBrief(const QString& incoming, const QList<WorkTask>& tasks);
// "handoffCandidates", "handoffUnfunded" and "handoffUninstalled", each a non-empty list of
// ids joined by ",".
[[nodiscard]] QMap<QString, QString> candidateMetadata(const QStringList& candidates, const QStringList& unfunded,
                                                       const QStringList& uninstalled);
// A stored strike count: decimal, an optional "+"; anything else, negative or out of range is 0.
[[nodiscard]] qint64 storedStrikes(const std::optional<QString>& text);

} // namespace quillmar::sessions
