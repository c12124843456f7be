// The QKF page text: values through the scalar rule and back, the layout the writer emits,
// the checks, sections and links.

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

Date at(int hour)
{
    return Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(hour, 6, 7), QTimeZone::utc()));
}

TEST(QKFFormat, valuesAreWrittenOnOneLineAndReadBack)
{
    const struct {
        QString value;
        QString line;
        QString readBack;
    } cases[] = {
        {u"a: b"_s, u"\"a: b\""_s, u"a: b"_s},
        {u" leading blank"_s, u"\" leading blank\""_s, u" leading blank"_s},
        {u"trailing blank "_s, u"\"trailing blank \""_s, u"trailing blank "_s},
        {u"\tleading tab"_s, u"\tleading tab"_s, u"leading tab"_s},
        {u"one\ntwo\nthree"_s, u"one two three"_s, u"one two three"_s},
        {u"say \"hi\""_s, u"\"say \\\"hi\\\"\""_s, u"say \"hi\""_s},
        {u"\""_s, u"\"\\\"\""_s, u"\""_s},
        {u"back\\slash\rand cr"_s, u"back\\slash\rand cr"_s, u"back\\slash\rand cr"_s},
        {u"#hash [x] {y}"_s, u"\"#hash [x] {y}\""_s, u"#hash [x] {y}"_s},
        {u"plain words"_s, u"plain words"_s, u"plain words"_s},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QKFFormat::scalar(c.value), c.line) << c.value.toStdString();
        const QString page = QKFFormat::render(u"note"_s, u"n"_s, c.value, c.value, at(5), {}, {});
        EXPECT_TRUE(page.contains(u"\ntitle: " + c.line + u'\n')) << page.toStdString();
        const QMap<QString, QString> read = QKFFormat::frontmatter(page).value();
        EXPECT_EQ(read.value(u"title"_s), c.readBack) << c.value.toStdString();
        // An empty description is not written at all.
        EXPECT_EQ(read.contains(u"description"_s), !c.value.isEmpty());
    }
    // Hand-written values: a quoted word reads bare, a lone double quote as itself.
    EXPECT_EQ(QKFFormat::frontmatter(u"---\na: \"word\"\nb: \"\n---\n"_s),
              (QMap<QString, QString>{{u"a"_s, u"word"_s}, {u"b"_s, u"\""_s}}));
}

TEST(QKFFormat, theWriterEmitsItsKeysInOrderAndSectionsOneEmptyLineApart)
{
    const QString page = QKFFormat::render(
        u"history"_s, u"workers/scout/history"_s, u"Scout"_s, u"line one\nline two"_s, at(5), {u"a,b"_s, u"c"_s},
        {{u"One"_s, u"\n  first\n\n"_s}, {u"Two"_s, u"second"_s}},
        {{u"owner"_s, u"me: too"_s}, {u"title"_s, u"again"_s}, {u"id"_s, u"x"_s}, {u"aaa"_s, u"z"_s}});
    EXPECT_EQ(page, u"---\ntype: history\nid: workers/scout/history\ntitle: Scout\ndescription: line one line two\n"
                    u"timestamp: 2025-03-04T05:06:07Z\ntags: [\"a,b\", c]\naaa: z\nowner: \"me: too\"\n---\n\n"
                    u"## One\nfirst\n\n## Two\nsecond\n"_s);
    EXPECT_EQ(QKFFormat::frontmatter(page)->value(u"tags"_s), u"[\"a,b\", c]"_s);
    EXPECT_EQ(QKFFormat::render(u"note"_s, u"n"_s, QString(), std::nullopt, at(5), {}, {}),
              u"---\ntype: note\nid: n\ntitle: \ntimestamp: 2025-03-04T05:06:07Z\ntags: []\n---\n\n"_s);
    EXPECT_EQ(QKFFormat::extraFields(QKFFormat::frontmatter(page).value()),
              (QMap<QString, QString>{{u"aaa"_s, u"z"_s}, {u"owner"_s, u"me: too"_s}}));
    EXPECT_EQ(QKFFormat::parseTimestamp(QKFFormat::formatTimestamp(at(5))), at(5));
}

TEST(QKFFormat, validateNamesTheOneProblemOfAText)
{
    const QString noFrontmatter = u"missing YAML frontmatter (--- \u2026 ---)"_s;
    const QString noType = u"missing required QKF frontmatter key: type"_s;
    const std::pair<QString, QStringList> cases[] = {
        {u"---\ntype: note\n---\n"_s, {}},
        {u"---\ntitle: x\n---\n"_s, {noType}},
        {u"---\ntype:   \n---\n"_s, {noType}},
        {u"# just text"_s, {noFrontmatter}},
        {u"\ufeff---\ntype: note\n---\n"_s, {noFrontmatter}},
        {u"---\r\ntype: note\r\n---\r\n"_s, {noFrontmatter}},
        {u"---\ntype: note\n"_s, {noFrontmatter}},
        {QString(), {noFrontmatter}},
    };
    for (const auto& [text, problems] : cases)
        EXPECT_EQ(QKFFormat::validate(text), problems) << text.toStdString();
}

TEST(QKFFormat, aSectionRunsToTheNextUnindentedHeading)
{
    const QString body = u"intro\n   ## Task \t\nline\n### sub\n  ## Indented\nstill\n## Next\nx\n##Name\ny\n## End"_s;
    EXPECT_EQ(QKFFormat::section(u"Task"_s, body), u"line\n### sub\n  ## Indented\nstill"_s);
    EXPECT_EQ(QKFFormat::section(u"Indented"_s, body), u"still"_s);
    EXPECT_EQ(QKFFormat::section(u"Next"_s, body), u"x\n##Name\ny"_s);
    EXPECT_EQ(QKFFormat::section(u"End"_s, body), QString());
    EXPECT_EQ(QKFFormat::section(u"Name"_s, body), std::nullopt);
    EXPECT_EQ(QKFFormat::section(u"task"_s, body), std::nullopt);
}

TEST(QKFFormat, linksAreNormalisedWikiLinksFirst)
{
    const std::pair<QString, QString> paths[] = {
        {u" guide "_s, u"/guide.md"_s}, {u"/a.md"_s, u"/a.md"_s}, {u"a#part"_s, u"/a#part"_s}, {u"a.MD"_s, u"/a.MD.md"_s}};
    for (const auto& [target, path] : paths)
        EXPECT_EQ(QKFFormat::linkPath(target), path) << target.toStdString();
    EXPECT_EQ(QKFFormat::markdownLink(u"T [1]"_s, u"notes/a"_s), u"[T [1]](/notes/a.md)"_s);

    const QString text = u"See [site]( https://x.example/a ) and [[ notes/alpha ]], then [b](b) ![shot](pic.png)\n"
                         u"and [[notes/alpha]] again, [http](httpish) [b](b)"_s;
    EXPECT_EQ(QKFFormat::extractLinks(text),
              (QStringList{u"/notes/alpha.md"_s, u"/notes/alpha.md"_s, u"https://x.example/a"_s, u"/b.md"_s,
                           u"/pic.png.md"_s, u"httpish"_s, u"/b.md"_s}));
    EXPECT_EQ(QKFFormat::extractLinks(u"no links [here] (nor) [[]]"_s), QStringList{});

    EXPECT_EQ(QKFFormat::resolveWikiLinks(u"Read [[notes/alpha]], [[notes/alpha]] and [[old/beta.md]]."_s),
              u"Read [alpha](/notes/alpha.md), [alpha](/notes/alpha.md) and [beta](/old/beta.md)."_s);
}

} // namespace
