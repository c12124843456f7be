#pragma once
// Reading a fetched automation file for its import into a case: whether it is one of our own
// Markdown templates and what that template says, or else the n8n workflow in it (its name
// and steps, the workflow object a worker imports, the brief that tells the worker how to run
// it) and which n8n credentials can be bound from the keys the user holds. Names only: no
// key value passes through here.
//
// Every member is a pure function of its arguments; any thread.

#include "models/Automation/N8NConnectorMap.h"
#include "models/AutomationRules/QuillmarTemplate.h"
#include "models/AutomationRules/WorkflowTemplate.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class IAutomationFileReader {
public:
    virtual ~IAutomationFileReader() = default;

    // The bytes are UTF-8 text whose first line, after one leading byte-order mark and with
    // CR LF read as LF, is exactly "---".
    [[nodiscard]] virtual bool looksLikeTemplate(const QByteArray& data) const = 0;
    // The template in `text`; throws `QuillmarTemplateError` for a file that breaks the
    // format (and may throw anything else for one it cannot read at all).
    [[nodiscard]] virtual QuillmarTemplate parseTemplate(const QString& text) const = 0;
    // The n8n workflow's name and ordered steps; none when the file is no n8n workflow.
    [[nodiscard]] virtual std::optional<WorkflowStructure> parseWorkflow(const QByteArray& data) const = 0;
    // The workflow object as a worker should import it; none when the file gives none.
    [[nodiscard]] virtual std::optional<QByteArray> workflowJSON(const QByteArray& data) const = 0;
    // The Markdown brief for the worker, naming the credentials (types and variables, never
    // values) whose keys are in its environment.
    [[nodiscard]] virtual QString workflowBrief(const WorkflowStructure& workflow, const QString& source,
                                                const QList<N8NConnectorMap::CredentialBinding>& credentials) const = 0;
    // The n8n credentials of the node types whose variables are all in `stored`, one per
    // type, in order of first occurrence; a type with one variable missing is left out whole.
    [[nodiscard]] virtual QList<N8NConnectorMap::CredentialBinding> credentials(const QStringList& nodeTypes,
                                                                              const QSet<QString>& stored) const = 0;
};

} // namespace quillmar::runtime
