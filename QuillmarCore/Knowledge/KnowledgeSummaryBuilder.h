#pragma once
// What the phone is told of one solution's knowledge folder ("knowledge" pages, "index" and
// "sources" with their manifests, "metrics.json"): read afresh at every call, never failing;
// a missing or malformed file gives empty lists, zero counts or none. No link is followed.

#include "models/Capture/KnowledgeStoreSummary.h"

#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::knowledge {

class KnowledgeSummaryBuilder {
public:
    [[nodiscard]] static KnowledgeStoreSummary build(const QString& root, const QString& solutionID);
    // The lower-cased names (without extension) of the kept source files, and their bytes.
    struct Retained {
        QSet<QString> digests;
        qint64 bytes = 0;
    };
    [[nodiscard]] static Retained retainedFiles(const QString& root);
    // The ".md" pages under "knowledge", its top-level "memory" folder left out.
    [[nodiscard]] static qint64 countPages(const QString& root);
    [[nodiscard]] static std::optional<KnowledgeMetrics> metrics(const QString& root);
    // `KnowledgeStaleness::isStale` of the folder.
    [[nodiscard]] static bool isStale(const QString& root);
};

} // namespace quillmar::knowledge
