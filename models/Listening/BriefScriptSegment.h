#pragma once
// One part of a spoken brief, normally one chapter: its kind (none for the opening), its title
// and its lines in speaking order. "kind" may be missing or null in its JSON form; an unknown
// kind reads as `topic`, as the brief's chapters do.

#include "models/Brief/Brief.h"
#include "models/Listening/BriefScriptTurn.h"

#include <QList>

#include <optional>

namespace quillmar {

struct BriefScriptSegment {
    // The chapter's id when the segment comes from a chapter.
    QUuid id;
    std::optional<BriefChapter::Kind> kind;
    // Shown, and used as a chapter mark.
    QString title;
    QList<BriefScriptTurn> turns;

    [[nodiscard]] bool isEmpty() const { return turns.isEmpty(); }
    [[nodiscard]] int wordCount() const;
    [[nodiscard]] bool containsTurn(const QUuid& turnID) const;

    void encode(JsonObjectWriter& out) const;
    static BriefScriptSegment decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(BriefScriptSegment, id, kind, title, turns)
};

} // namespace quillmar
