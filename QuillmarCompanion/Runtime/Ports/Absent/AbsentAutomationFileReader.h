#pragma once
// A reader that recognises no automation file, for a workflow import tried without the real
// readers (the program reads with `AutomationFileReader`): no file is a template or a
// workflow, so every import ends as an unrecognised automation file.

#include "QuillmarCompanion/Runtime/Ports/IAutomationFileReader.h"

namespace quillmar::runtime {

class AbsentAutomationFileReader final : public IAutomationFileReader {
public:
    [[nodiscard]] bool looksLikeTemplate(const QByteArray&) const override { return false; }
    [[nodiscard]] QuillmarTemplate parseTemplate(const QString&) const override
    {
        throw QuillmarTemplateError::plain(QuillmarTemplateErrorCode::notATemplate);
    }
    [[nodiscard]] std::optional<WorkflowStructure> parseWorkflow(const QByteArray&) const override
    {
        return std::nullopt;
    }
    [[nodiscard]] std::optional<QByteArray> workflowJSON(const QByteArray&) const override { return std::nullopt; }
    [[nodiscard]] QString workflowBrief(const WorkflowStructure&, const QString&,
                                        const QList<N8NConnectorMap::CredentialBinding>&) const override
    {
        return {};
    }
    [[nodiscard]] QList<N8NConnectorMap::CredentialBinding> credentials(const QStringList&,
                                                                      const QSet<QString>&) const override
    {
        return {};
    }
};

} // namespace quillmar::runtime
