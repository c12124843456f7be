/*
 * Forwards each call to `QuillmarTemplateFormat`, `WorkflowAdapter` or `N8NConnectorMap` and keeps
 * no state between calls; its own logic is limited to the size check on template text and the
 * mapping of an empty source to none.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationFileReader.h"

#include "QuillmarCore/AutomationKit/QuillmarTemplateFormat.h"

#include "models/Workflow/WorkflowAdapter.h"

namespace quillmar::runtime {

bool AutomationFileReader::looksLikeTemplate(const QByteArray& data) const
{
    return automationkit::QuillmarTemplateFormat::looksLikeTemplate(data);
}

// Throws `tooLarge` before any parsing; a text of exactly `kMaxBytes` still passes. The second
// measure catches text of wide characters: 400,000 euro signs are 400,000 units but 1,200,000
// bytes of UTF-8.
QuillmarTemplate AutomationFileReader::parseTemplate(const QString& text) const
{
    // Measured in UTF-16 first: a text of more than 1 Mi code units is over the limit in UTF-8 too.
    if (text.size() > automationkit::QuillmarTemplateFormat::kMaxBytes
        || text.toUtf8().size() > automationkit::QuillmarTemplateFormat::kMaxBytes)
        throw automationkit::QuillmarTemplateFileError(automationkit::QuillmarTemplateFileErrorCode::tooLarge);
    return automationkit::QuillmarTemplateFormat::parse(text);
}

std::optional<WorkflowStructure> AutomationFileReader::parseWorkflow(const QByteArray& data) const
{
    return WorkflowAdapter::structure(data);
}

std::optional<QByteArray> AutomationFileReader::workflowJSON(const QByteArray& data) const
{
    return WorkflowAdapter::unwrap(data);
}

QString AutomationFileReader::workflowBrief(const WorkflowStructure& workflow, const QString& source,
                                            const QList<N8NConnectorMap::CredentialBinding>& credentials) const
{
    // An empty source goes on as none, so the brief is never handed an empty string as if it were
    // a source.
    return WorkflowAdapter::brief(workflow, source.isEmpty() ? std::nullopt : std::optional(source), credentials);
}

QList<N8NConnectorMap::CredentialBinding> AutomationFileReader::credentials(const QStringList& nodeTypes,
                                                                           const QSet<QString>& stored) const
{
    return N8NConnectorMap::credentials(nodeTypes, stored);
}

} // namespace quillmar::runtime
