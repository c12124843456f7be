/*
 * Checks how knowledge text is read and put into words: slugs, frontmatter, page titles and times,
 * the policy section of an instructions text, and the phrase for a rule's matcher. These functions
 * work on strings and values alone, and input that does not fit gives an empty value, a fallback
 * or std::nullopt. The store test is the one that uses real folders. There, opening the store
 * comes first, since it creates the folders that pages are then written into and read back from by
 * normalised path.
 */
#include "QuillmarCore/Knowledge/KnowledgeSurfacing.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Knowledge/QKFStore.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

TEST(QKFFormat, SlugKeepsLettersAndDigitsOfAnyScript)
{
    // A run of other characters becomes one hyphen, with none left at either end, and lower case
    // applies beyond ASCII too. A name made only of blanks and hyphens gives an empty slug, which
    // a caller has to expect.
    const std::pair<QString, QString> cases[] = {
        {u"Night Shift!!"_s, u"night-shift"_s}, {u" - -- "_s, QString()},
        {u"Écrire 2 Tests"_s, u"écrire-2-tests"_s}, {u"my_repo.git"_s, u"my-repo-git"_s},
        {u"Ünïcode—Ω"_s, u"ünïcode-ω"_s},     {QString(), QString()},
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(QKFFormat::slug(name), slug) << name.toStdString();
}

TEST(QKFFormat, FrontmatterIsReadOnlyBetweenTwoFences)
{
    // The opening fence may have blanks around it. The comment line and the line with an empty key
    // add nothing, the escaped quotes are unescaped, and the second title replaces the first.
    const QString page = u" --- \ntitle: \"a: b\"\nquote: \"\\\"x\\\"\"\n# comment\n: empty key\ntitle: later\n---\n\nBody"_s;
    const std::optional<QKFFormat::Parsed> parsed = QKFFormat::parse(page);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->frontmatter,
              (QMap<QString, QString>{{u"title"_s, u"later"_s}, {u"quote"_s, u"\"x\""_s}}));
    // The body starts right after the closing fence's line, so the blank line before the text is
    // still there.
    EXPECT_EQ(parsed->body, u"\nBody"_s);
    // The opening fence must be the very first line, and a closing one must follow. A byte order
    // mark before it or CR LF line ends also mean no frontmatter, which is std::nullopt and not an
    // empty map.
    for (const QString& notAPage : {u"text\n---\ntitle: x\n---"_s, u"---"_s, u"---\ntitle: x\n"_s,
                                    u"\ufeff---\ntitle: x\n---\n"_s, u"---\r\ntitle: x\r\n---\r\n"_s, QString()})
        EXPECT_EQ(QKFFormat::frontmatter(notAPage), std::nullopt) << notAPage.toStdString();
}

TEST(KnowledgeSurfacing, ParsePageFallsBackForMissingParts)
{
    // An empty title falls back just like a missing one. A time with an offset is turned into UTC,
    // 07:06:07+02:00 being 05:06:07, but one with a fraction of a second gives no time here.
    // Without a closing fence the whole text stays as the page's markdown, so nothing written is
    // lost.
    const struct {
        QString text;
        QString title;
        QString markdown;
        std::optional<Date> updatedAt;
    } cases[] = {
        {u"---\ntitle: Plan\ntimestamp: 2025-03-04T05:06:07Z\n---\n\n  ## Task\nShip it \n\n"_s, u"Plan"_s,
         u"## Task\nShip it"_s, Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC))},
        {u"---\ntitle: \ntimestamp: 2025-03-04T05:06:07.250Z\n---\nbody"_s, u"Fallback"_s, u"body"_s, std::nullopt},
        {u"---\ntimestamp: 2025-03-04T07:06:07+02:00\n---\nbody"_s, u"Fallback"_s, u"body"_s,
         Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC))},
        {u"\n  just text\n\n"_s, u"Fallback"_s, u"just text"_s, std::nullopt},
        {u"---\nbroken: frontmatter\n\nno closing fence"_s, u"Fallback"_s,
         u"---\nbroken: frontmatter\n\nno closing fence"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        const KnowledgeSurfacing::Page page = KnowledgeSurfacing::parsePage(c.text, u"Fallback"_s);
        EXPECT_EQ(page.title, c.title) << c.text.toStdString();
        EXPECT_EQ(page.markdown, c.markdown) << c.text.toStdString();
        EXPECT_EQ(page.updatedAt, c.updatedAt) << c.text.toStdString();
    }
}

TEST(KnowledgeSurfacing, PolicySectionRunsToTheNextHeading)
{
    // The heading may be indented, and the section ends at the next heading even if that is a
    // deeper one, so the block rule under Details is left out. Blank lines between rules stay; the
    // outer ones go.
    const QString agents = u"# Setup\nclone it\n  ## Quillmar Policy  \n- never: /rm -rf/\n\n- ask: deploy\n### Details\n"
                           u"- block: push\n"_s;
    EXPECT_EQ(KnowledgeSurfacing::policySection(agents), u"## Quillmar Policy\n- never: /rm -rf/\n\n- ask: deploy"_s);
    EXPECT_EQ(KnowledgeSurfacing::policySection(u"## Supervision rules\nx"_s), u"## Supervision rules\nx"_s);
    // A heading that says only Policy is not enough, nor is the right wording without its heading
    // marks.
    for (const QString& none : {u"## Policy\n- never: x"_s, u"Quillmar policy\n- never: x"_s, QString()})
        EXPECT_EQ(KnowledgeSurfacing::policySection(none), std::nullopt) << none.toStdString();
}

TEST(KnowledgeSurfacing, MatcherPhraseNamesKindThenPatternThenAnything)
{
    PolicyRule::Matcher both;
    both.actionKind = u"deploy"_s;
    both.commandRegex = u"rm -rf"_s;
    PolicyRule::Matcher pattern;
    pattern.commandRegex = u"rm -rf"_s;
    PolicyRule::Matcher emptyPattern;
    // A pattern that is set but empty counts as no pattern; otherwise the phrase would be an empty
    // pair of backticks. The risk class does not enter the phrase either.
    emptyPattern.commandRegex = QString();
    emptyPattern.riskClass = RiskClass::destructive;
    EXPECT_EQ(KnowledgeSurfacing::matcherPhrase(both), u"deploy actions"_s);
    EXPECT_EQ(KnowledgeSurfacing::matcherPhrase(pattern), u"`rm -rf`"_s);
    EXPECT_EQ(KnowledgeSurfacing::matcherPhrase(emptyPattern), u"any action"_s);
    EXPECT_EQ(KnowledgeSurfacing::matcherPhrase({}), u"any action"_s);
}

TEST(QKFStore, OpensItsFoldersAndReadsNormalisedPages)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    EXPECT_EQ(store.root(), dir.path() + u"/.qkf");
    for (const QString& folder : {u"workers"_s, u"projects"_s, u"decisions"_s, u"knowledge"_s, u".index"_s})
        EXPECT_TRUE(QFileInfo(store.root() + u'/' + folder).isDir()) << folder.toStdString();
    QFile log(store.root() + u"/log.md");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "# Knowledge Log\n\n");

    // Leading blanks, slashes and "." parts are dropped and .md is added. The next check shows
    // that the ending is matched with case, so a.MD gets a second one.
    EXPECT_EQ(QKFStore::normalizedPagePath(u" /./workers/scout/history"_s), u"workers/scout/history.md"_s);
    EXPECT_EQ(QKFStore::normalizedPagePath(u"a.MD"_s), u"a.MD.md"_s);
    QDir().mkpath(store.root() + u"/workers/scout");
    QFile page(store.root() + u"/workers/scout/history.md");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("é history");
    // Closing flushes the buffered text to disk; before that the store could read an empty page.
    page.close();
    EXPECT_EQ(store.readPage(u"/workers/scout/history"_s), u"é history"_s);
    QFile bad(store.root() + u"/workers/scout/bad.md");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The bytes ff and fe cannot occur in UTF-8. The page then reads as std::nullopt, like a
    // missing one, and not as text with replacement characters.
    bad.write("\xff\xfe not utf-8");
    bad.close();
    EXPECT_EQ(store.readPage(u"workers/scout/bad.md"_s), std::nullopt);
    EXPECT_EQ(store.readPage(u"workers/scout/missing"_s), std::nullopt);

    // A parent that is a file cannot hold a store.
    QFile blocker(dir.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW((void)QKFStore::open(dir.filePath(u"file"_s)), KnowledgeError);
}
