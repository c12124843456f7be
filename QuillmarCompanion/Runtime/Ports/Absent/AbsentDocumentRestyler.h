/*
 * Reports that no renderer exists for any solution and refuses a restyle that is requested anyway.
 * The refusal is an ordinary outcome carrying a readable sentence, not an exception, so callers
 * handle it like other results.
 */
#pragma once
// Stand-in until a renderer is registered: no solution has one, so nothing is re-rendered.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IDocumentRestyler.h"

namespace quillmar::runtime {

class AbsentDocumentRestyler final : public IDocumentRestyler {
public:
    AbsentDocumentRestyler()
        : m_notice(QStringLiteral("restyle"), QStringLiteral("no document re-rendered"),
                   QStringLiteral("the document restyler"))
    {
    }
    // Asking for a renderer leaves no log line; only an actual restyle request notes the absence.
    std::optional<DocumentRenderer> renderer(const std::optional<QString>&) const override { return std::nullopt; }
    QCoro::Task<RestyleOutcome> restyle(QString, QString, DocumentRenderer, std::optional<QString>,
                                        std::optional<sandbox::ContainerRuntimeProvider>) override
    {
        m_notice.note();
        co_return RestyleOutcome::refused(
            QStringLiteral("This case doesn\u2019t produce a document Quillmar knows how to re-render."));
    }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
