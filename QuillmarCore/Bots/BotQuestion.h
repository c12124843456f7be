#pragma once
// One question a bot's model puts to the person, with two to four choices that become buttons:
// made clean from what the model sent, or refused with a sentence for the model. A value type
// with pure operations; any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar::bots {

struct BotQuestion {
    // Why what the model sent makes no question.
    enum class Refusal { noText, tooFewChoices };

    // The most choices a question keeps.
    static constexpr int kMaxChoices = 4;
    // The label with which a presenter marks the recommended choice.
    static constexpr QStringView kRecommendedLabel = u"Recommended";
    // The label of the free-answer row a presenter adds after the choices.
    static constexpr QStringView kSomethingElseLabel = u"Something else";

    // A new random identity for every question made.
    QUuid id;
    // Trimmed, never empty.
    QString text;
    // Distinct ignoring case, in the model's order; the first is the recommended one.
    QStringList choices;
    bool multiSelect = false;

    // The trimmed text and the choices without the model's own "Recommended" marks, blank and
    // repeated ones skipped, the first four kept; refused when the text is blank, or when fewer
    // than two choices are left.
    [[nodiscard]] static std::variant<BotQuestion, Refusal> make(const QString& text, const QStringList& choices,
                                                                 bool multiSelect);

    // The first choice of a single-select question; none for a multi-select one.
    [[nodiscard]] std::optional<QString> recommendedChoice() const;
    // The picks that are exactly one of the choices, in the order picked, joined with ", ";
    // none when no pick is a choice.
    [[nodiscard]] std::optional<QString> answer(const QStringList& picks) const;

    friend bool operator==(const BotQuestion&, const BotQuestion&) = default;
};

// The sentence that tells the model why its question was refused.
[[nodiscard]] QString message(BotQuestion::Refusal refusal);

} // namespace quillmar::bots
