/*
 * Scores how well a request names a job and extracts what the request says beyond that name. Both
 * functions work on plain text and keep no state; the score ignores case, and the brief keeps the
 * request's own spelling.
 */
#include "QuillmarCompanion/Runtime/Support/JobMatching.h"

#include "models/Coding/Text.h"

#include <QSet>

#include <array>

namespace quillmar::runtime {

namespace {

QStringList wordsOf(const QString& text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// Scores run from 3 for equal texts through 2 for a prefix either way to 1 when the request holds
// every word of the name in any order. "run weekly report" against "report weekly" scores 1.
int requestMatchScore(const QString& request, const QString& name)
{
    const QString asked = text::trimmedSpacesAndTabs(request.toLower());
    const QString named = text::trimmedSpacesAndTabs(name.toLower());
    if (asked.isEmpty() || named.isEmpty())
        return 0;
    if (asked == named)
        return 3;
    if (named.startsWith(asked) || asked.startsWith(named))
        return 2;
    const QStringList nameWords = wordsOf(named);
    const QStringList requestWordList = wordsOf(asked);
    const QSet<QString> requestWords(requestWordList.begin(), requestWordList.end());
    for (const QString& word : nameWords)
        if (!requestWords.contains(word))
            return 0;
    return nameWords.isEmpty() ? 0 : 1;
}

QString briefAfterName(const QString& request, const QStringList& names)
{
    static constexpr std::array<QStringView, 7> kConnectors{u"on ", u"about ", u"with ", u"for ",
                                                            u"to ", u": ",     u"- "};
    QString brief = request;
    // The first listed name found wins, not the longest or earliest in the request, so the order
    // of `names` matters.
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        const qsizetype at = request.indexOf(name, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            brief = request.mid(at + name.size());
            break;
        }
    }
    brief = text::trimmedSpacesAndTabs(brief);
    // At most one connector is cut: "Run Weekly Report: sales" with the name "weekly report"
    // leaves ": sales", then "sales".
    for (const QStringView connector : kConnectors) {
        if (brief.startsWith(connector)) {
            brief = brief.mid(connector.size());
            break;
        }
    }
    return text::trimmedSpacesAndTabs(brief);
}

} // namespace quillmar::runtime
