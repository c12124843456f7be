#pragma once
// Reading an n8n workflow file for its hand-over to a worker: the workflow object cut out
// of any wrapper, its name and steps in the order its connections give, and the Markdown
// brief that tells the worker how to run it.
//
// The file comes from outside: at most `kMaxFileBytes` are read, JSON nested deeper than the
// coding layer allows is refused, and every text of the file that the brief quotes has its
// control characters, line breaks and bidirectional controls removed, so a node name cannot
// open a section of the brief or hide what it says. Pure functions; any thread.

#include "models/Automation/N8NConnectorMap.h"
#include "models/AutomationRules/WorkflowTemplate.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::WorkflowAdapter {

// The largest file read; a larger one gives none.
inline constexpr qsizetype kMaxFileBytes = 2 * 1024 * 1024;
inline constexpr qsizetype kMaxSteps = 200;
inline constexpr int kMaxWrappers = 4;

// Node types that are never steps ("n8n-nodes-base.stickyNote").
[[nodiscard]] const QSet<QString>& skippedNodeTypes();

// The workflow object inside the file, as compact JSON; none when there is none.
[[nodiscard]] std::optional<QByteArray> unwrap(const QByteArray& data);
// The workflow's name and ordered steps; none when the file cannot be read as a workflow.
[[nodiscard]] std::optional<WorkflowStructure> structure(const QByteArray& data);
// The Markdown brief for the worker.
[[nodiscard]] QString brief(const WorkflowStructure& structure, const std::optional<QString>& source,
                            const QList<N8NConnectorMap::CredentialBinding>& credentials);
// The last non-empty "."-separated piece of a node type; the type itself when it has none.
[[nodiscard]] QString shortType(const QString& type);

} // namespace quillmar::WorkflowAdapter
