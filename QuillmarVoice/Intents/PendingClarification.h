#pragma once
// A short question put to the speaker before an intent can be bound ("Which worker?"), with
// the answers that would settle it. The record neither counts down nor removes itself: its
// lapse is judged against a moment the caller passes, read from the caller's clock.

#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::voice {

struct PendingClarification {
    // One admissible answer: a worker, or one pending approval request of that worker.
    struct Option {
        WorkerID workerID;
        // A worker's display name, or for an approval "<worker> — <title>".
        QString label;
        std::optional<QUuid> approvalID;

        // The upper-case UUID text of the approval when there is one, else of the worker: two
        // worker-only options for the same worker share it.
        [[nodiscard]] QString id() const;

        void encode(JsonObjectWriter& out) const;
        static Option decode(const JsonObjectReader& in);
        friend bool operator==(const Option&, const Option&) = default;
    };

    // Seconds a question stays answerable.
    static constexpr double defaultExpiry = 20.0;

    // The intent as it was resolved; the answer completes it.
    ResolvedIntent originalIntent;
    QString question;
    // In the order to offer them.
    QList<Option> options;
    Date createdAt;
    // Seconds from `createdAt`.
    double expiry = defaultExpiry;

    [[nodiscard]] Date expiresAt() const { return createdAt.addingSeconds(expiry); }
    // At or after `expiresAt`: a question asked at 12:00:00 has lapsed at 12:00:20 exactly.
    [[nodiscard]] bool isExpired(Date at) const { return at >= expiresAt(); }
    // The one option the spoken answer designates, folded and trimmed as names are: the
    // option whose label begins with the answer or whose label's first word is the answer.
    // None for a blank answer, or when no option or several match.
    [[nodiscard]] std::optional<Option> matchedOption(const QString& answer) const;

    void encode(JsonObjectWriter& out) const;
    static PendingClarification decode(const JsonObjectReader& in);
    friend bool operator==(const PendingClarification&, const PendingClarification&) = default;
};

// Whether `text` begins with `prefix`, whole characters compared (both already normalised).
[[nodiscard]] bool beginsWithCharacters(const QString& text, const QString& prefix);

} // namespace quillmar::voice
