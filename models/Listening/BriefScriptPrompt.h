#pragma once
// The request that turns a finished brief into a spoken script, and the reading of the
// model's answer: the system and user texts, the strict response format the clients send as
// "response_format", the segment ids (one opening, one per chapter), and the decoding of the
// answer into a `BriefScript`, trusted as little as possible. Also a script read straight from
// the brief by one narrator, without a model. Pure functions; any thread.
//
// The brief's texts and the model's reach the listener's ears and screen: turn texts and
// segment titles lose their control characters and bidirectional controls (a tab or line
// break becomes a space) before anything is counted or cut.

#include "models/Brief/Brief.h"
#include "models/Foundation/Date.h"
#include "models/Listening/BriefScript.h"
#include "models/Listening/ListenStyle.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillmar::BriefScriptPrompt {

// The most turns a decoded segment keeps, counted before long lines are cut.
inline constexpr int kMaxTurnsPerSegment = 8;
// The most turns a decoded script keeps over all its segments, counted the same way.
inline constexpr int kMaxTurns = 64;
inline constexpr QStringView kOpeningID = u"opening";
inline constexpr QStringView kOpeningTitle = u"Opening";
// The name the response format goes by.
inline constexpr QStringView kFormatName = u"quillmar_brief_script";

// One id per chapter, in order: the kind's raw value for the first chapter of a kind, then
// "-2", "-3" … appended for the next ones of that kind ("topic", "yourDay", "topic-2").
[[nodiscard]] QStringList chapterIDs(const QList<BriefChapter>& chapters);
// Each id with the chapter at its position, up to the shorter list.
[[nodiscard]] QHash<QString, BriefChapter> chaptersByID(const QStringList& ids, const QList<BriefChapter>& chapters);

// The system message. Speaker B appears only in the show.
[[nodiscard]] QString system(ListenStyle style, const QString& speakerA, const QString& speakerB);
// The one user message: the headline, the opening segment, then per chapter its segment id,
// title, summary (when not empty) and items, each with its tags when it has some.
[[nodiscard]] QString user(const Brief& brief);
// The strict JSON-schema format: every object closed and every property required; the segment
// ids ("opening" and the chapter ids) and the speakers (A, and B for the show) as enums.
[[nodiscard]] QJsonObject responseFormat(const Brief& brief, ListenStyle style, const QString& speakerA,
                                         const QString& speakerB);

// The script in the model's answer, made against the brief, style and speakers the prompt was
// made from. Only offered segment ids count, each once (the first entry that yields a turn);
// at most 8 turns a segment and 64 a script, a turn left empty by cleaning counting for
// nothing; tags are kept only when the brief has their reference. Segments come in the
// brief's order after the opening, the anchor's turns all speaker A. None when the answer
// holds no JSON object (first "{" to last "}") or yields no segment.
[[nodiscard]] std::optional<BriefScript> decode(QStringView answer, const Brief& brief, ListenStyle style,
                                                const QString& speakerA, const QString& speakerB, Date generatedAt);
// The brief read aloud by `narrator` in the anchor style: the headline as the opening, then
// per chapter its summary and items. None when nothing is left to say.
[[nodiscard]] std::optional<BriefScript> readAloudScript(const Brief& brief, const QString& narrator,
                                                         Date generatedAt);

} // namespace quillmar::BriefScriptPrompt
