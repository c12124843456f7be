#pragma once
// The quick command parser: reads one transcribed utterance and recognises the short fixed
// phrases that control a worker ("pause", "keep going"), decide a pending action ("ship it",
// "decline") or keep what was just said on this device ("keep that here"), and the wake name
// of the worker addressed. Whatever it does not recognise comes back as free text. The
// vocabulary is closed and fixed; parsing is pure and may run on any thread.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar {
struct WorkerCommand;
}

namespace quillmar::voice {

// The seven worker commands, in the order of the phone link's worker commands.
QUILLMAR_ENUM(QuickCommandKind, status, pause, resume, retry, stop, summarize, why)

// The kind of the raw value (exact, case-sensitive); none for any other text.
[[nodiscard]] std::optional<QuickCommandKind> quickCommandKind(QStringView rawValue);
// The phone link's command of the same name for `worker`.
[[nodiscard]] WorkerCommand workerCommand(QuickCommandKind kind, const WorkerID& worker);

// What the parser made of an utterance. A wake name is one normalised word: lower-case
// letters, marks and digits.
struct ParsedUtterance {
    struct Command {
        QuickCommandKind kind = QuickCommandKind::status;
        std::optional<QString> wakeName;
        friend bool operator==(const Command&, const Command&) = default;
    };
    // The parser only gives `approve` and `reject`.
    struct Approval {
        ApprovalDecision::Verdict verdict = ApprovalDecision::Verdict::approve;
        std::optional<QString> wakeName;
        friend bool operator==(const Approval&, const Approval&) = default;
    };
    struct KeepLocal {
        std::optional<QString> wakeName;
        friend bool operator==(const KeepLocal&, const KeepLocal&) = default;
    };
    // The words as normalised (lower-case, no punctuation, no filler words), one space apart.
    struct Freeform {
        QString text;
        std::optional<QString> wakeName;
        friend bool operator==(const Freeform&, const Freeform&) = default;
    };

    using Value = std::variant<Command, Approval, KeepLocal, Freeform>;
    Value value;

    friend bool operator==(const ParsedUtterance&, const ParsedUtterance&) = default;
};

class QuickCommandParser {
public:
    // What a phrase of the table means.
    struct Verb {
        struct KeepLocal {
            friend bool operator==(const KeepLocal&, const KeepLocal&) = default;
        };
        std::variant<QuickCommandKind, ApprovalDecision::Verdict, KeepLocal> value;
        friend bool operator==(const Verb&, const Verb&) = default;
    };

    // The 60 phrases, each normalised words one space apart.
    [[nodiscard]] static const QHash<QString, Verb>& phrases();
    // Removed wherever they stand.
    [[nodiscard]] static const QSet<QString>& fillerWords();
    // Removed inside words: U+0027, U+2019 and U+02BC.
    [[nodiscard]] static const QSet<char32_t>& apostrophes();

    // The text lower-cased and cut into words: apostrophes dropped, letters, marks and numbers
    // kept, every other character a separator.
    [[nodiscard]] static QStringList tokens(const QString& text);
    // The comma form of the wake name: the text before the first comma when it is exactly one
    // word, with the text after it; otherwise none and the whole utterance.
    [[nodiscard]] static std::pair<std::optional<QString>, QString> leadingWakeName(const QString& utterance);

    [[nodiscard]] ParsedUtterance parse(const QString& utterance) const;
};

} // namespace quillmar::voice
