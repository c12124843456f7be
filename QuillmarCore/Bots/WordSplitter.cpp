/*
 * Cuts a text into words with one shared scan, `runs`, which is given a test for the characters
 * that belong to a word. The two splitters differ only in that test: "v2backup" stays one word in
 * `wordSplitter` and becomes "v" and "backup" in `letterRuns`.
 */
#include "QuillmarCore/Bots/WordSplitter.h"

#include "models/Coding/Text.h"

namespace quillmar::bots {

namespace {

// The maximal runs of characters whose first code point passes, in the order of the text.
template <typename Passes>
QStringList runs(const QString& text, Passes passes)
{
    QStringList words;
    QString word;
    for (const QStringView character : text::characters(text)) {
        if (passes(text::firstCodePoint(character))) {
            // The whole character is added, not just the code point tested, so a combining accent
            // stays with its letter.
            word += character;
        } else if (!word.isEmpty()) {
            // The check for an empty word above keeps several separators in a row from adding
            // empty entries.
            words.append(word);
            word.clear();
        }
    }
    // A text that ends inside a word has no separator to close it.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

} // namespace

QStringList wordSplitter(const QString& text)
{
    return runs(text, [](char32_t c) { return text::isLetter(c) || text::isNumber(c); });
}

QStringList letterRuns(const QString& text)
{
    return runs(text, [](char32_t c) { return text::isLetter(c); });
}

const QSet<QString>& searchStopwords()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QSet<QString> words = {
        QStringLiteral("the"),   QStringLiteral("and"),  QStringLiteral("for"),  QStringLiteral("was"),
        QStringLiteral("were"),  QStringLiteral("you"),  QStringLiteral("yours"), QStringLiteral("his"),
        QStringLiteral("her"),   QStringLiteral("its"),  QStringLiteral("are"),  QStringLiteral("but"),
        QStringLiteral("not"),   QStringLiteral("all"),  QStringLiteral("any"),  QStringLiteral("can"),
        QStringLiteral("had"),   QStringLiteral("has"),  QStringLiteral("have"), QStringLiteral("who"),
        QStringLiteral("why"),   QStringLiteral("how"),  QStringLiteral("did"),  QStringLiteral("does"),
        QStringLiteral("with"),  QStringLiteral("that"), QStringLiteral("this"), QStringLiteral("what"),
        QStringLiteral("when"),  QStringLiteral("from"), QStringLiteral("your"), QStringLiteral("our"),
        QStringLiteral("about"), QStringLiteral("there"), QStringLiteral("then"), QStringLiteral("than"),
        QStringLiteral("them"),  QStringLiteral("they"), QStringLiteral("she"),  QStringLiteral("him"),
        QStringLiteral("get"),   QStringLiteral("got"),  QStringLiteral("say"),  QStringLiteral("said"),
        QStringLiteral("just"),  QStringLiteral("like"), QStringLiteral("some"), QStringLiteral("want"),
    };
    return words;
}

} // namespace quillmar::bots
