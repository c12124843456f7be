#pragma once
// The spoken script of one brief: its style, the names of its one or two voices and its
// segments in speaking order. All seven keys are required in its JSON form; its date goes
// through the coder's date form. Plain values; any thread.

#include "models/Foundation/Date.h"
#include "models/Listening/BriefScriptSegment.h"
#include "models/Listening/ListenStyle.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace quillmar {

struct BriefScript {
    // The single narrator's name.
    static inline const QString kNarratorName = QStringLiteral("Quillmar");
    // The two hosts' names.
    static inline const QString kHostAName = QStringLiteral("Alex");
    static inline const QString kHostBName = QStringLiteral("Sam");
    // The speaking rate of duration estimates.
    static constexpr double kWordsPerMinute = 155.0;

    QUuid id;
    // The brief it speaks.
    QUuid briefID;
    Date generatedAt;
    ListenStyle style = ListenStyle::anchor;
    // The narrator, or the leading host.
    QString speakerA;
    // The second host; unused by the anchor.
    QString speakerB;
    QList<BriefScriptSegment> segments;

    // The turns of every segment, in order.
    [[nodiscard]] QList<BriefScriptTurn> allTurns() const;
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] int wordCount() const;
    // Seconds at 155 words a minute, fraction kept.
    [[nodiscard]] double estimatedDuration() const;
    // speakerA alone for the anchor; speakerA and speakerB for the show.
    [[nodiscard]] QStringList speakers() const;
    // In the show, every turn not spoken by speakerA (ignoring case), an empty speaker included;
    // never in the anchor style.
    [[nodiscard]] bool isSecondVoice(const BriefScriptTurn& turn) const;
    [[nodiscard]] std::optional<BriefScriptSegment> segmentContaining(const QUuid& turnID) const;
    [[nodiscard]] std::optional<BriefScriptTurn> turn(const QUuid& turnID) const;

    void encode(JsonObjectWriter& out) const;
    static BriefScript decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(BriefScript, id, briefID, generatedAt, style, speakerA, speakerB, segments)
};

} // namespace quillmar
