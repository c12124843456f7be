#pragma once
// The memory curator: turns bursts of exchanges into durable facts, and keeps a notebook
// short and current, by asking a language model. Extraction answers a list of facts;
// consolidation asks for numbered actions on the notebook's facts and applies them;
// a rewrite asks for the whole new notebook. `MemoryExtraction` reads the model's answers.
//
// An immutable value: its steps keep nothing between calls and may run at once for
// different bursts. A failing model call never escapes: extraction then gives no facts,
// consolidation and rewrite none, and the caller reports what it got.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Knowledge/BurstBuffer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quillmar::knowledge {

namespace MemoryExtraction {

struct ConsolidationAction {
    // The model's UPDATE, DELETE and ADD.
    enum class Kind { update, remove, add };
    Kind kind = Kind::add;
    // The 1-based fact number of an update or a removal.
    qint64 index = 0;
    // The fact text of an update or an addition.
    QString text;

    [[nodiscard]] static ConsolidationAction update(qint64 index, QString text)
    {
        return {Kind::update, index, std::move(text)};
    }
    [[nodiscard]] static ConsolidationAction remove(qint64 index) { return {Kind::remove, index, {}}; }
    [[nodiscard]] static ConsolidationAction add(QString text) { return {Kind::add, 0, std::move(text)}; }

    QUILLMAR_RECORD_FIELDS(ConsolidationAction, kind, index, text)
};

// The facts of an extraction answer: its bullet lines, bullets removed; none for "NONE".
[[nodiscard]] QStringList parseFacts(const QString& answer);
// The action lines of a consolidation answer, in order; every other line is ignored, and so
// is a fact number beyond 64 bits.
[[nodiscard]] QList<ConsolidationAction> parseActions(const QString& answer);
// The notebook with the actions applied (a removal winning over an update of the same fact),
// every earlier marker dropped and one marker for `now` at the end, after an empty line.
[[nodiscard]] QString applyActions(const QList<ConsolidationAction>& actions, const QString& text, Date now);
// "- " + the fact when it begins with "(yyyy-MM-dd)", else "- (<day>) " + the fact.
[[nodiscard]] QString formatFactLine(const QString& fact, const QString& day);

} // namespace MemoryExtraction

struct MemoryCurator {
    // The model call: a system text and a user text to the reply text; it may fail.
    using LLM = std::function<QCoro::Task<QString>(QString system, QString user)>;

    struct ScratchLogEntry {
        QString heading;
        QString text;
    };

    LLM llm;
    // How many facts since the last consolidation make the next one due; 0 or less never.
    int consolidateAfter = 0;

    [[nodiscard]] static const QString& extractionPrompt();
    [[nodiscard]] static const QString& autonomousAddendum();
    [[nodiscard]] static const QString& consolidationPrompt();
    [[nodiscard]] static const QString& rewritePrompt();
    [[nodiscard]] static const QString& controlPlaneScopeRule();

    // The facts the model finds in the turns; `instructions` replace the extraction prompt,
    // and an autonomous burst adds the autonomous addendum. No turns: no call.
    [[nodiscard]] QCoro::Task<QStringList> extract(QList<TurnPair> turns, bool autonomous,
                                                   std::optional<QString> instructions = std::nullopt) const;
    [[nodiscard]] bool needsConsolidation(const QString& text) const;
    // The notebook consolidated on the model's actions, with a fresh marker; none without
    // fact lines or when the call fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> consolidate(QString text, Date now) const;
    // The user text of a rewrite: the current notebook ("(empty)" when blank) and the log.
    [[nodiscard]] static QString rewriteInput(const QString& text, const QList<ScratchLogEntry>& entries);
    // The model's whole new notebook; none without entries, when the call fails or when the
    // answer is blank or "NONE". `instructions` replace the rewrite prompt.
    [[nodiscard]] QCoro::Task<std::optional<QString>> rewrite(QString text, QList<ScratchLogEntry> entries,
                                                              std::optional<QString> instructions = std::nullopt) const;
};

} // namespace quillmar::knowledge
