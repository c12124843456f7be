#pragma once
// The automation file readers the import of a fetched file into a case uses: our own Markdown
// templates through `QuillmarTemplateFormat`, n8n workflow exports through `WorkflowAdapter`,
// and the n8n credentials that the user's stored keys can bind through `N8NConnectorMap`.
// Names of keys only: no key value passes through here.
//
// A template text larger than 1 MiB is refused with its own sentence, as its file would be.
// Pure functions; any thread.

#include "QuillmarCompanion/Runtime/Ports/IAutomationFileReader.h"

namespace quillmar::runtime {

class AutomationFileReader final : public IAutomationFileReader {
public:
    [[nodiscard]] bool looksLikeTemplate(const QByteArray& data) const override;
    [[nodiscard]] QuillmarTemplate parseTemplate(const QString& text) const override;
    [[nodiscard]] std::optional<WorkflowStructure> parseWorkflow(const QByteArray& data) const override;
    [[nodiscard]] std::optional<QByteArray> workflowJSON(const QByteArray& data) const override;
    [[nodiscard]] QString workflowBrief(const WorkflowStructure& workflow, const QString& source,
                                        const QList<N8NConnectorMap::CredentialBinding>& credentials) const override;
    [[nodiscard]] QList<N8NConnectorMap::CredentialBinding> credentials(const QStringList& nodeTypes,
                                                                      const QSet<QString>& stored) const override;
};

} // namespace quillmar::runtime
