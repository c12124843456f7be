#include "models/Listening/QuillmarActionIntent.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::QuillmarActionIntent {

namespace {

struct KeywordSets {
    QStringList trigger;
    QStringList strong;
    // Sorted copies, searched by view without building a text per word.
    QStringList sortedTrigger;
    QStringList sortedStrong;
};

const KeywordSets& keywordSets()
{
    static const KeywordSets sets = [] {
        KeywordSets built;
        built.trigger = {
            QStringLiteral("schedule"), QStringLiteral("scheduled"), QStringLiteral("remind"),
            QStringLiteral("reminder"), QStringLiteral("every"),     QStringLiteral("daily"),
            QStringLiteral("weekly"),   QStringLiteral("nightly"),   QStringLiteral("monthly"),
            QStringLiteral("recurring"), QStringLiteral("repeat"),   QStringLiteral("each"),
            QStringLiteral("tomorrow"), QStringLiteral("tonight"),   QStringLiteral("morning"),
            QStringLiteral("weekday"),  QStringLiteral("weekdays"),  QStringLiteral("run"),
            QStringLiteral("rerun"),    QStringLiteral("launch"),    QStringLiteral("start"),
            QStringLiteral("kick"),     QStringLiteral("trigger"),   QStringLiteral("execute"),
            QStringLiteral("do"),       QStringLiteral("podcast"),   QStringLiteral("episode"),
            QStringLiteral("dive"),     QStringLiteral("teach"),
        };
        built.strong = {
            QStringLiteral("schedule"), QStringLiteral("remind"),  QStringLiteral("launch"),
            QStringLiteral("podcast"),  QStringLiteral("episode"), QStringLiteral("teach"),
        };
        built.sortedTrigger = built.trigger;
        built.sortedTrigger.sort();
        built.sortedStrong = built.strong;
        built.sortedStrong.sort();
        return built;
    }();
    return sets;
}

bool holds(const QStringList& sorted, QStringView word)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), word,
                              [](QStringView a, QStringView b) { return a < b; });
}

} // namespace

const QStringList& triggerWords()
{
    return keywordSets().trigger;
}

const QStringList& strongWords()
{
    return keywordSets().strong;
}

bool mightBeAction(QStringView sentence)
{
    const KeywordSets& sets = keywordSets();
    const QString lower = sentence.toString().toLower();
    const bool question = lower.contains(u'?');
    bool trigger = false;
    qsizetype start = -1;
    const qsizetype size = lower.size();
    for (qsizetype i = 0; i <= size; ) {
        char32_t codePoint = 0;
        qsizetype width = 1;
        if (i < size) {
            const QChar unit = lower.at(i);
            codePoint = unit.unicode();
            if (unit.isHighSurrogate() && i + 1 < size && lower.at(i + 1).isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(unit, lower.at(i + 1));
                width = 2;
            }
        }
        const bool letter = i < size && text::isLetter(codePoint);
        if (letter && start < 0) {
            start = i;
        } else if (!letter && start >= 0) {
            const QStringView word = QStringView(lower).mid(start, i - start);
            start = -1;
            if (holds(sets.sortedStrong, word))
                return true;
            if (!trigger && holds(sets.sortedTrigger, word))
                trigger = true;
        }
        i += width;
    }
    return trigger && !question;
}

} // namespace quillmar::QuillmarActionIntent
