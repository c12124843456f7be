#pragma once
// The contract with the worker that runs an install check: the names that mark such a
// worker, the instructions it is given and the reading of the one result block it ends with
// (info string "quillmar-result", a JSON object whose "schema" is `kResultSchema`). The
// reading never throws: unreadable text, another top level or another schema give no result,
// every defect below that a default. Pure but for the random digits of a new name.

#include "models/Capture/InstallEvalResult.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

class QJsonObject;

namespace quillmar {

class InstallEval {
public:
    InstallEval() = delete;

    static constexpr QStringView kResultSchema = u"install-eval@1";
    static constexpr QStringView kDefaultDocumentSchema = u"invoice@1";
    // Every install-check worker's name begins with it.
    static constexpr QStringView kWorkerNamePrefix = u"__install_eval__";

    // The prefix, "-" and eight lower-case hexadecimal digits of a new random UUID.
    [[nodiscard]] static QString makeWorkerName();
    // A name that begins with the prefix (letter case counts).
    [[nodiscard]] static bool isEvalWorker(const std::optional<QString>& name);
    // The worker's instructions for checking against the document schema `schemaID`.
    [[nodiscard]] static QString prompt(const QString& schemaID);

    // The result read from the block's JSON text (UTF-8): always `completed`, whatever the
    // block says of its status.
    [[nodiscard]] static std::optional<InstallEvalResult> parse(QByteArrayView text, const QString& solutionID,
                                                                const QString& runtime, Date startedAt,
                                                                double duration);
    // One fixture object; none without a non-empty "fixture" string.
    [[nodiscard]] static std::optional<InstallEvalResult::Fixture> parseFixture(const QJsonObject& object);
};

} // namespace quillmar
