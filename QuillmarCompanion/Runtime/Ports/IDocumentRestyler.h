#pragma once
// The document restyler: renders a case's composed document again with another template,
// inside the container that holds the case's files, through the solution's own renderer.
// Main thread only.

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

// The renderer a solution registered for its documents.
struct DocumentRenderer {
    QString solutionID;
    // The container image holding the renderer program, and that program.
    QString image;
    QString binary;
    // The source file in the case's outbox, and the file rendered beside it.
    QString sourceFile;
    QString output;
    // The user's word for a template.
    QString noun;

    friend bool operator==(const DocumentRenderer&, const DocumentRenderer&) = default;
};

// The answer of one re-render: rendered with a template, or refused; either way one sentence
// for the user.
struct RestyleOutcome {
    enum class Kind { rendered, refused };
    Kind kind = Kind::refused;
    // The template the document now carries (rendered only).
    QString templateName;
    QString sentence;

    [[nodiscard]] static RestyleOutcome rendered(QString templateName, QString sentence)
    {
        return {Kind::rendered, std::move(templateName), std::move(sentence)};
    }
    [[nodiscard]] static RestyleOutcome refused(QString sentence) { return {Kind::refused, {}, std::move(sentence)}; }

    friend bool operator==(const RestyleOutcome&, const RestyleOutcome&) = default;
};

class IDocumentRestyler {
public:
    virtual ~IDocumentRestyler() = default;
    // The renderer registered for the solution; none for solutions without one.
    [[nodiscard]] virtual std::optional<DocumentRenderer> renderer(const std::optional<QString>& solutionID) const = 0;
    // Re-renders the document in `outboxFolder` with the template, in the running container
    // when one is named, else in a throwaway one. Never throws: every failure is a refusal
    // (without a provider: "Quillmar can't reach a container engine on this computer, so it can't
    // re-render your document.").
    [[nodiscard]] virtual QCoro::Task<RestyleOutcome> restyle(QString templateName, QString outboxFolder,
                                                              DocumentRenderer renderer,
                                                              std::optional<QString> containerName,
                                                              std::optional<sandbox::ContainerRuntimeProvider> provider) = 0;
};

} // namespace quillmar::runtime
