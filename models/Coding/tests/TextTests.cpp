/*
 * Pins down the text helpers on small literal inputs: trimming, splitting into grapheme clusters,
 * comparing under Unicode equivalence or scalar order, making foreign text fit to log or show, and
 * finding a JSON object in prose. Most larger tests loop over a table of input and expected
 * result, and stream the input into the failure message so that a failing row can be told from the
 * others.
 */
#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Reads up to the first zero byte, so a text with an embedded NUL cannot be written through this
// helper.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(Text, Trimming)
{
    EXPECT_EQ(text::trimmed(u(" \t\n a b \r\n\u00a0")), u("a b"));
    // The line feeds are not in the trimmed set, so they stop the trimming at both ends and shield
    // whatever lies inside them.
    EXPECT_EQ(text::trimmedSpacesAndTabs(u(" \t\na b\n\t ")), u("\na b\n"));
    EXPECT_TRUE(text::isBlank(u(" \n\t\u2003")));
    EXPECT_FALSE(text::isBlank(u(" x ")));
    EXPECT_EQ(text::trimmedUnlessBlank(u(" a \n")), u("a"));
    // A blank text and a missing one both come back as none, so a caller cannot tell them apart by
    // the result.
    EXPECT_FALSE(text::trimmedUnlessBlank(u(" \n\u00a0")));
    EXPECT_FALSE(text::trimmedUnlessBlank(std::nullopt));
}

TEST(Text, CharactersAreGraphemeClusters)
{
    // Takes eight UTF-16 units: three surrogate pairs and two joiners. With the accented letter
    // and x the whole text has 11 units but 3 characters, so a count by unit or code point would
    // fail below.
    const QString family = u("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one emoji of five code points
    const QString accented = u("e\u0301");
    EXPECT_EQ(text::characterCount(family + accented + u("x")), 3);
    EXPECT_EQ(text::prefixCharacters(family + accented + u("x"), 2), family + accented);
    EXPECT_EQ(text::suffixCharacters(family + accented + u("x"), 2), accented + u("x"));
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(text::prefixCharacters(u("abc"), 10), u("abc"));
    EXPECT_EQ(text::characterCount(QString()), 0);
}

TEST(Text, CharacterViewsAndTheirFirstCodePoints)
{
    // The local name does not hide the namespace, since a name before :: is looked up only among
    // namespaces and types. The views in the list own no storage, so this string has to stay alive
    // while they are used.
    const QString text = u("e\u0301\U0001F642a");
    const QList<QStringView> characters = text::characters(text);
    ASSERT_EQ(characters.size(), 3);
    EXPECT_EQ(characters.at(0), u("e\u0301"));
    // Only the base letter is returned and its combining mark is left out; for the emoji on the
    // next line, the two surrogates are joined into one code point.
    EXPECT_EQ(text::firstCodePoint(characters.at(0)), U'e');
    EXPECT_EQ(text::firstCodePoint(characters.at(1)), U'\U0001F642');
    EXPECT_EQ(characters.at(2), u("a"));
    EXPECT_TRUE(text::characters(QString()).isEmpty());
}

// Qt 6.4's grapheme finder puts a boundary inside a surrogate pair that follows U+0F88; no
// character may start or end between the two halves.
TEST(Text, CharactersNeverSplitASurrogatePair)
{
    struct Case {
        const char* text;
        QStringList characters;
    };
    // Besides the split pair, the rows guard against repairing too much: a combining mark, a
    // joiner sequence, CR LF and a flag pair must each stay whole after U+0F88.
    const Case cases[] = {
        {"\u0f88\U0001F600", {u("\u0f88"), u("\U0001F600")}},
        {"ab\u0f88\U0001F600cd", {u("a"), u("b"), u("\u0f88"), u("\U0001F600"), u("c"), u("d")}},
        {"\u0f88\U0001F600\U0001F642", {u("\u0f88"), u("\U0001F600"), u("\U0001F642")}},
        {"\u0f88\u0f88\U0001F600", {u("\u0f88"), u("\u0f88"), u("\U0001F600")}},
        {"\u0f88\U00010000x", {u("\u0f88"), u("\U00010000"), u("x")}},
        {"\u0f88\U0001F600\u0301", {u("\u0f88"), u("\U0001F600\u0301")}},
        {"\u0f88\U0001F468\u200D\U0001F469", {u("\u0f88"), u("\U0001F468\u200D\U0001F469")}},
        {"\u0f40\U0001F600", {u("\u0f40"), u("\U0001F600")}},
        {"\u0915\U0001F600", {u("\u0915"), u("\U0001F600")}},
        {"\u1780\U0001F600", {u("\u1780"), u("\U0001F600")}},
        {"\u1000\U0001F600", {u("\u1000"), u("\U0001F600")}},
        {"\u0f88\r\n", {u("\u0f88"), u("\r\n")}},
        {"\u0f88 \U0001F1E9\U0001F1EA", {u("\u0f88"), u(" "), u("\U0001F1E9\U0001F1EA")}},
        {"\U0001F600\U0001F642\u0f88", {u("\U0001F600"), u("\U0001F642"), u("\u0f88")}},
        {"\u0f40\u0f72\U0001F600\u0f42", {u("\u0f40\u0f72"), u("\U0001F600"), u("\u0f42")}},
    };
    for (const Case& c : cases) {
        const QString text = u(c.text);
        QStringList shown;
        for (const QStringView character : text::characters(text))
            shown.append(character.toString());
        EXPECT_EQ(shown, c.characters) << c.text;
        const qsizetype count = c.characters.size();
        EXPECT_EQ(text::characterCount(text), count) << c.text;
        // Runs from 0 to count inclusive, so the empty and the whole text are both covered. For
        // U+0F88 and an emoji, count is 2, and n = 1 expects U+0F88 as prefix and the emoji as
        // suffix.
        for (qsizetype n = 0; n <= count; ++n) {
            EXPECT_EQ(text::prefixCharacters(text, n), c.characters.mid(0, n).join(QString())) << c.text << " " << n;
            EXPECT_EQ(text::suffixCharacters(text, n), c.characters.mid(count - n).join(QString())) << c.text << " " << n;
        }
    }
}

TEST(Text, HexDigitValues)
{
    EXPECT_EQ(text::hexDigitValue(U'0'), 0);
    EXPECT_EQ(text::hexDigitValue(U'9'), 9);
    EXPECT_EQ(text::hexDigitValue(U'a'), 10);
    EXPECT_EQ(text::hexDigitValue(U'F'), 15);
    // The ASCII ones lie just outside the digit and letter ranges. U+FF10 is a full-width zero,
    // and 0x130 would turn into '0' (0x30) if it were cut to one byte.
    for (const char32_t c : {U'g', U'G', U'/', U':', U'@', U'`', U'\uFF10', char32_t(0x130)})
        EXPECT_EQ(text::hexDigitValue(c), -1) << static_cast<unsigned>(c);
}

TEST(Text, ComparisonsUnderEquivalence)
{
    const QString composed = u("caf\u00e9");
    const QString decomposed = u("cafe\u0301");
    // Plain QString equality compares code units, and the accented letter is one unit here and two
    // there.
    EXPECT_NE(composed, decomposed);
    EXPECT_TRUE(text::canonicallyEqual(composed, decomposed));
    EXPECT_EQ(text::canonicalKey(composed), text::canonicalKey(decomposed));
    EXPECT_TRUE(text::equalIgnoringCaseAndDiacritics(u("CAFE"), decomposed));
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics(u("Le Caf\u00c9 noir"), u("cafe")));
    EXPECT_FALSE(text::equalIgnoringCaseAndDiacritics(u("cafe"), u("cafes")));
}

TEST(Text, OptionalTextsUnderEquivalence)
{
    const std::optional<QString> composed = u("caf\u00e9");
    const std::optional<QString> decomposed = u("cafe\u0301");
    EXPECT_TRUE(text::canonicallyEqual(composed, decomposed));
    EXPECT_TRUE(text::canonicallyEqual(std::optional<QString>(), std::nullopt));
    // A present but empty text is not equal to a missing one.
    EXPECT_FALSE(text::canonicallyEqual(std::optional<QString>(QString()), std::nullopt));
    EXPECT_EQ(text::canonicalKey(composed), text::canonicalKey(decomposed));
    EXPECT_EQ(text::canonicalKey(std::optional<QString>()), std::nullopt);
}

TEST(Text, PropertiesCaseAndLossyUtf8)
{
    EXPECT_TRUE(text::isLetter(U'\u00e9'));
    EXPECT_TRUE(text::isLetter(U'\u0416'));
    EXPECT_TRUE(text::isNumber(U'\u0663'));
    EXPECT_FALSE(text::isLetter(U'-'));
    // Lowercasing can lengthen a text: U+0130 becomes i and a combining dot, so two units turn
    // into three.
    EXPECT_EQ(text::lowercased(u("\u0130X")), u("i\u0307x"));
    EXPECT_EQ(text::fromUtf8Lossy(QByteArray("a\xff" "b")), u("a\uFFFDb"));
}

TEST(Text, ScalarOrderIsUtf8ByteOrder)
{
    // U+1F600 (a surrogate pair) sorts after U+FF21 by scalar, before it by UTF-16 unit.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // The emoji starts with unit D83D, below FF21, but its UTF-8 starts with byte F0, above EF.
    // That is why the two orders disagree.
    const QString fullWidth = u("\uFF21");
    EXPECT_LT(astral, fullWidth) << "plain QString order is by code unit";
    EXPECT_GT(text::compareScalars(astral, fullWidth), 0);
    EXPECT_LT(text::compareScalars(fullWidth, astral), 0);
    EXPECT_EQ(astral.toUtf8() > fullWidth.toUtf8(), true);

    EXPECT_EQ(text::compareScalars(u"a", u"a"), 0);
    EXPECT_LT(text::compareScalars(u"a", u"ab"), 0) << "a proper prefix sorts first";
    EXPECT_GT(text::compareScalars(u"b", u"ab"), 0);
    EXPECT_LT(text::compareScalars(u"B", u"a"), 0) << "no case folding";
    EXPECT_LT(text::compareScalars(u"", u"a"), 0);
}

TEST(Text, LoggablePeerTextWritesNoLinesOfItsOwn)
{
    struct Case {
        QString peer;
        QString logged;
    };
    const QString exact(120, u'x');
    // The 120 x pass unchanged, while a 121st character is replaced by an ellipsis. Line breaks,
    // other controls and direction marks become visible escapes, so a logged text can neither
    // start a new line nor reorder the one it is in.
    const Case cases[] = {
        {u("one\ntwo\r\tthree"), u("one\\ntwo\\r\\tthree")},
        {u("\x1b[31mred"), u("\\u001b[31mred")},
        {u("a\u2028b\u0085c\u007f"), u("a\\u2028b\\u0085c\\u007f")},
        {u("gpj.\u202eexe \u2066x\u2069 \u200f"), u("gpj.\\u202eexe \\u2066x\\u2069 \\u200f")},
        {exact, exact},
        {exact + u("y"), exact + u("\u2026")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::loggable(c.peer), c.logged) << c.peer.toStdString();
}

TEST(Text, WorkerTextKeepsNoControlsOrDirectionMarks)
{
    struct Case {
        QString worker;
        QString shown;
    };
    // Each replaced character gives one U+FFFD, so "\r\t" gives two. Of an escape sequence only
    // the ESC goes; the rest, such as "[31m", stays as ordinary text.
    const Case cases[] = {
        {u("Delete \u202etxt.exe"), u("Delete \ufffdtxt.exe")},
        {u("a\u2066b\u2069c\u200ed\u200f"), u("a\ufffdb\ufffdc\ufffdd\ufffd")},
        {u("one\ntwo\r\tthree"), u("one\ufffdtwo\ufffd\ufffdthree")},
        {u("\x1b[31m\u0085\u007f\u2028\u2029"), u("\ufffd[31m\ufffd\ufffd\ufffd\ufffd")},
        // Joiners, emoji and right-to-left letters are text, not marks.
        {u("\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469 caf\u00e9"),
         u("\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469 caf\u00e9")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::withControlsReplaced(c.worker), c.shown) << c.worker.toStdString();
}

TEST(Text, FirstJSONObjectInAReply)
{
    struct Case {
        const char* what;
        QString reply;
        std::optional<QString> object; // none: no object found
    };
    // Braces count only outside strings, and a backslash escapes only inside them. In "dir\\" the
    // second backslash is used up by the first, so the next quote closes the string and the brace
    // after it ends the object. An unclosed outer object gives none, even if a complete one lies
    // inside it. The result is cut by braces alone and need not be valid JSON, as the last row
    // shows.
    const Case cases[] = {
        {"prose around", u(R"(Sure! {"a": 1} Hope that helps.)"), u(R"({"a": 1})")},
        {"a code fence", u("Here it is:\n```json\n{\"a\": [1, 2]}\n```\n"), u(R"({"a": [1, 2]})")},
        {"nested objects", u(R"(x {"a": {"b": {}}, "c": 2} y)"), u(R"({"a": {"b": {}}, "c": 2})")},
        {"braces in strings", u(R"({"t": "} and {{"} tail})"), u(R"({"t": "} and {{"})")},
        {"an escaped quote before a brace", u(R"({"t": "say \"}\" now"} })"), u(R"({"t": "say \"}\" now"})")},
        {"an escaped backslash ends the escape", u(R"({"t": "dir\\"} })"), u(R"({"t": "dir\\"})")},
        {"a backslash outside a string", u(R"({\"t": "}"} })"), u(R"({\"t": "}"})")},
        {"a quote before the first brace opens nothing", u(R"(He said "hi {"a": "}"} ")"), u(R"({"a": "}"})")},
        {"two objects: the first complete one", u(R"({"a": 1} {"b": 2})"), u(R"({"a": 1})")},
        {"an unclosed object", u(R"(text {"a": {"b": 1})"), std::nullopt},
        {"a closing brace inside an open string", u(R"({"a": "}")"), std::nullopt},
        {"no brace at all", u("just prose"), std::nullopt},
        {"nothing", QString(), std::nullopt},
        {"a brace with a combining mark is another character", u("{\u0301 {\"a\": 1}\u0301 }"), u("{\"a\": 1}\u0301 }")},
    };
    for (const Case& c : cases) {
        // The range is in UTF-16 units, as QString::mid expects, not in grapheme clusters.
        const std::optional<text::TextRange> range = text::firstJSONObjectRange(c.reply);
        const std::optional<QString> found = range ? std::optional<QString>(c.reply.mid(range->start, range->length))
                                                   : std::nullopt;
        EXPECT_EQ(found, c.object) << c.what;
    }
}

} // namespace
