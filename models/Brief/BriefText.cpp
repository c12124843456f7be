/*
 * Splits, trims and shortens the text of a brief, finds the reference tags in it and keeps the
 * list of past briefs in order. Counting, trimming and clipping all rest on words(), which cuts
 * the text by grapheme cluster, while referenceTokens() scans the clusters themselves. recording()
 * and restored() each return a new list, sorted and cut, which lets latestDelivered() stop at its
 * first match.
 */
#include "models/Brief/BriefText.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar {

namespace {

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
           || c == 0x3000;
}

bool isSeparator(QStringView character)
{
    // A line break of CR and LF is one cluster, so its first code point settles it.
    return isWhiteSpace(text::firstCodePoint(character));
}

// A digit of a tag: 0-9, a-f or their fullwidth forms, as a character of its own.
bool isTagDigit(QStringView character)
{
    if (character.size() != 1)
        return false;
    const char16_t c = character.front().unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= 0xff10 && c <= 0xff19)
           || (c >= 0xff41 && c <= 0xff46);
}

bool endsSentence(QStringView word)
{
    const QList<QStringView> characters = text::characters(word);
    if (characters.isEmpty())
        return false;
    const QStringView last = characters.last();
    // The mark must be the very last character: a word ending in a full stop and then a closing
    // quote does not count.
    return last == u"." || last == u"!" || last == u"?";
}

// Newest first; equal times keep their order.
void sortNewestFirst(QList<Brief>& history)
{
    std::stable_sort(history.begin(), history.end(),
                     [](const Brief& a, const Brief& b) { return a.generatedAt > b.generatedAt; });
}

} // namespace

namespace BriefText {

QList<QStringView> words(QStringView text)
{
    QList<QStringView> out;
    const QChar* start = nullptr;
    const QChar* end = nullptr;
    for (const QStringView character : text::characters(text)) {
        if (isSeparator(character)) {
            if (start)
                out.append(QStringView(start, end));
            // A null start means no word is open, so a run of separators adds nothing; end needs
            // no reset, being read while start is set.
            start = nullptr;
            continue;
        }
        if (!start)
            start = character.data();
        end = character.data() + character.size();
    }
    if (start)
        out.append(QStringView(start, end));
    return out;
}

int wordCount(QStringView text)
{
    return int(words(text).size());
}

QString trimmed(const QString& text)
{
    const QList<QStringView> all = words(text);
    if (all.isEmpty())
        return QString();
    const QChar* first = all.first().data();
    const QChar* last = all.last().data() + all.last().size();
    return QStringView(first, last).toString();
}

QString clipped(const QString& text, int maximum)
{
    if (maximum < 1)
        return QString();
    const QString kept = trimmed(text);
    const QList<QStringView> all = words(kept);
    if (all.size() <= maximum)
        return kept;
    // With a maximum of 4, "One two. Three four five" sets this to 2 and gives "One two."; with a
    // maximum of 1 it stays 0 and gives "One…".
    qsizetype throughSentenceEnd = 0;
    for (qsizetype index = 0; index < maximum; ++index) {
        if (endsSentence(all.at(index)))
            throughSentenceEnd = index + 1;
    }
    const qsizetype count = throughSentenceEnd > 0 ? throughSentenceEnd : maximum;
    QString out;
    for (qsizetype index = 0; index < count; ++index) {
        if (index > 0)
            out += u' ';
        out += all.at(index);
    }
    if (throughSentenceEnd == 0)
        out += QChar(0x2026);
    return out;
}

QStringList referenceTokens(const QString& text)
{
    constexpr qsizetype kDigits = 8;
    const QList<QStringView> characters = text::characters(text);
    QStringList out;
    // The bound leaves eight characters after the index, so the slice below stays in range; a text
    // under nine characters gets no pass.
    for (qsizetype index = 0; index + kDigits < characters.size(); ++index) {
        if (characters.at(index) != u"#")
            continue;
        const auto digits = characters.sliced(index + 1, kDigits);
        if (!std::all_of(digits.cbegin(), digits.cend(), isTagDigit))
            continue;
        QString tag = QStringLiteral("#");
        for (const QStringView digit : digits)
            tag += digit;
        // Compared as written, so a fullwidth tag and its ASCII twin are two entries.
        if (!out.contains(tag))
            out.append(tag);
    }
    return out;
}

} // namespace BriefText

namespace BriefHistory {

QList<Brief> recording(const Brief& brief, const QList<Brief>& history)
{
    QList<Brief> out;
    out.reserve(history.size() + 1);
    for (const Brief& entry : history) {
        if (entry.id != brief.id)
            out.append(entry);
    }
    // Appended last, so the stable sort puts the brief after entries of the same time, and the cut
    // may drop it.
    out.append(brief);
    sortNewestFirst(out);
    // Without the test, resize would pad a shorter list with default briefs.
    if (out.size() > kLimit)
        out.resize(kLimit);
    return out;
}

QList<Brief> restored(const QList<Brief>& history)
{
    QList<Brief> out = history;
    for (Brief& entry : out) {
        if (entry.status == Brief::Status::generating) {
            entry.status = Brief::Status::failed;
            entry.failure = QStringLiteral("Generation was interrupted.");
        }
    }
    sortNewestFirst(out);
    if (out.size() > kLimit)
        out.resize(kLimit);
    return out;
}

std::optional<Brief> latestDelivered(const QList<Brief>& history)
{
    // Relies on the order of the list: nothing is sorted here, so in an unsorted one the match may
    // not be the newest.
    for (const Brief& entry : history) {
        if (entry.status == Brief::Status::ready || entry.status == Brief::Status::quiet)
            return entry;
    }
    return std::nullopt;
}

} // namespace BriefHistory

} // namespace quillmar
