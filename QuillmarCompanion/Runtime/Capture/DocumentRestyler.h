#pragma once
// The document restyler: lays a case's composed document out again with another template. It
// runs the solution's renderer program over the JSON source already in the case's outbox,
// inside the case's running worker container or else in a throwaway container started from
// the renderer's image, and records the chosen template in the source file. A throwaway
// container has no network at all, sees the outbox read-only and writes its output into a
// folder of its own, from which only the output file, a regular file, is moved into the outbox.
//
// Holds no state: each call asks the renderer for its templates afresh. Main thread only; the
// container work is the provider's and suspends without blocking. A template reaches the
// renderer's command line only when it is one of the names the renderer listed, and those are
// letters only; the arguments go to the engine as a list, never through a shell.

#include "QuillmarCompanion/Runtime/Ports/IDocumentRestyler.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class DocumentRestyler final : public IDocumentRestyler {
public:
    // Where a throwaway container sees the case's outbox, read-only.
    static constexpr QStringView kOutboxMountPoint = u"/app/outbox";
    // Where a throwaway container writes its output: a fresh folder of this computer's.
    static constexpr QStringView kRenderMountPoint = u"/app/render";
    // The time-out of a renderer command run inside an already running container, in seconds.
    static constexpr double kExecTimeout = 90;

    // The renderers built into the program.
    [[nodiscard]] static const QList<DocumentRenderer>& renderers();

    // The row whose solution id equals `solutionID` exactly.
    [[nodiscard]] std::optional<DocumentRenderer> renderer(const std::optional<QString>& solutionID) const override;

    // Never throws: every failure is a refusal that leaves the document as it was.
    [[nodiscard]] QCoro::Task<RestyleOutcome> restyle(QString templateName, QString outboxFolder,
                                                      DocumentRenderer renderer, std::optional<QString> containerName,
                                                      std::optional<sandbox::ContainerRuntimeProvider> provider) override;

    // The one mount entry that puts `outboxFolder` at "/app/outbox" (read-only in a throwaway
    // container).
    [[nodiscard]] static QStringList outboxMount(const QString& outboxFolder);

    // The renderer's template names, in its order, duplicates kept: the lines of its
    // "--list-templates" answer that are letters only once spaces and tabs are trimmed. Empty
    // when the renderer could not be asked.
    [[nodiscard]] static QCoro::Task<QStringList> listTemplates(DocumentRenderer renderer,
                                                                std::optional<QString> containerName,
                                                                sandbox::ContainerRuntimeProvider provider);

    // The template names in a "--list-templates" answer.
    [[nodiscard]] static QStringList templateNames(const QString& listing);

    // Sets "metadata"."template" in the JSON source file, keeping every other member, and
    // replaces the file with the result (keys sorted). A file that is missing, a link, not a
    // JSON object or cannot be written is left as it is (logged, never reported).
    static void stampTemplate(const QString& templateName, const QString& sourceFile);
};

} // namespace quillmar::runtime
