#pragma once
// What a worker or a solution knows, as the phone shows it: a list of Markdown pages, each
// with a kind and a title.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct KnowledgePage {
    // Raw strings equal the case names and compare exactly ("Note" is no kind).
    QUILLMAR_NESTED_ENUM(Kind, currentTask, history, decision, policy, note)

    Kind kind = Kind::note;
    QString title;
    QString markdown;
    std::optional<Date> updatedAt;
    // Where the page comes from.
    std::optional<QString> provenance;

    // The kind's raw string, ":" and the title; pages of one kind and title share it.
    [[nodiscard]] QString id() const;

    void encode(JsonObjectWriter& out) const;
    static KnowledgePage decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(kind, hashing::CanonicalText{title}, hashing::CanonicalText{markdown}, updatedAt,
                          hashing::CanonicalText{provenance});
    }
    QUILLMAR_RECORD_EQUALITY(KnowledgePage)
};

struct KnowledgeSnapshot {
    // In a solution's snapshot, a fresh id that names no worker.
    WorkerID workerID;
    // In the order shown.
    QList<KnowledgePage> pages;
    std::optional<Date> generatedAt;
    // Present exactly in a solution's snapshot.
    std::optional<QString> solutionID;

    void encode(JsonObjectWriter& out) const;
    static KnowledgeSnapshot decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(workerID, pages, generatedAt, hashing::CanonicalText{solutionID});
    }
    QUILLMAR_RECORD_EQUALITY(KnowledgeSnapshot)
};

} // namespace quillmar
