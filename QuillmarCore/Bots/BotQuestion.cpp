/*
 * Turns a model's raw question into a value that can be shown, or into a refusal that message()
 * puts into words for the model. Since make() strips the written recommendation marks, the order
 * of the choices alone carries the recommendation, and recommendedChoice() reads it from there.
 * answer() later checks the picks against the same cleaned choices.
 */
#include "QuillmarCore/Bots/BotQuestion.h"

#include "models/Coding/Text.h"

namespace quillmar::bots {

namespace {

// The choice without the marks a model writes to recommend it, each removed wherever it
// stands (inside a word too) until none is left.
QString withoutRecommendedMarks(QString choice)
{
    // The bracketed forms go first; removing the bare word before them would leave empty brackets
    // behind.
    for (const QStringView mark : {QStringView(u"(Recommended)"), QStringView(u"[Recommended]"),
                                   QStringView(u"Recommended")}) {
        // Repeated because a removal can join the text around it into a new mark. Each pass
        // shortens the text, so the loop ends.
        while (choice.contains(mark, Qt::CaseInsensitive))
            choice.remove(mark.toString(), Qt::CaseInsensitive);
    }
    return choice;
}

} // namespace

std::variant<BotQuestion, BotQuestion::Refusal> BotQuestion::make(const QString& text, const QStringList& choices,
                                                                  bool multiSelect)
{
    const QString question = text::trimmed(text);
    if (question.isEmpty())
        return Refusal::noText;

    QStringList taken;
    QStringList takenKeys;
    for (const QString& raw : choices) {
        // Counts the choices kept, so blank and repeated ones do not use up a place.
        if (taken.size() == kMaxChoices)
            break;
        // Trimming comes after the marks are removed: "Red (Recommended)" first leaves a trailing
        // space, and a choice that was only a mark becomes empty and is skipped.
        const QString choice = text::trimmed(withoutRecommendedMarks(raw));
        if (choice.isEmpty())
            continue;
        const QString key = text::lowercased(choice);
        if (takenKeys.contains(key))
            continue;
        taken.append(choice);
        takenKeys.append(key);
    }
    if (taken.size() < 2)
        return Refusal::tooFewChoices;
    return BotQuestion{QUuid::createUuid(), question, taken, multiSelect};
}

std::optional<QString> BotQuestion::recommendedChoice() const
{
    if (multiSelect || choices.isEmpty())
        return std::nullopt;
    return choices.first();
}

std::optional<QString> BotQuestion::answer(const QStringList& picks) const
{
    QStringList picked;
    for (const QString& pick : picks) {
        // The comparison is exact, case included, and a choice picked twice appears twice in the
        // answer.
        if (choices.contains(pick))
            picked.append(pick);
    }
    if (picked.isEmpty())
        return std::nullopt;
    return picked.join(u", ");
}

QString message(BotQuestion::Refusal refusal)
{
    switch (refusal) {
    case BotQuestion::Refusal::noText:
        return QStringLiteral("ask_question needs a question to ask.");
    case BotQuestion::Refusal::tooFewChoices:
        break;
    }
    return QStringLiteral("ask_question needs at least two DIFFERENT choices \u2014 with one there is nothing to "
                          "decide, so say it in a sentence instead of asking.");
}

} // namespace quillmar::bots
