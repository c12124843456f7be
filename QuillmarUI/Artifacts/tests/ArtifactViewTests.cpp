/*
 * Builds artifact cards and full artifact views from small in-memory artifacts and checks their
 * texts, buttons, callbacks, clipboard and saved output, and painted pictures. Each test turns a
 * type, a title and content into a ChatArtifact, hands it to a widget together with the fixture's
 * environment, then reads the widget back through its accessors. Clicks travel the other way: the
 * widget calls the owner's callbacks, which only raise counters that the test compares. The
 * expected strings are derived from the shared episode below, so its wording and the expectations
 * have to change together.
 */
#include "QuillmarUI/Artifacts/ArtifactCard.h"
#include "QuillmarUI/Artifacts/ArtifactView.h"
#include "QuillmarUI/Artifacts/EpisodeDigest.h"
#include "QuillmarUI/Artifacts/HTMLArtifactBody.h"
#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/MarkdownTheme.h"
#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace quillmar::ui {
namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// One chapter with one item, which is why the card's line reads "1 chapter". The manifest's title
// differs from the "Tag" passed as the artifact's title, so a test can tell which of the two was
// shown.
const QString kEpisode = QStringLiteral(
    "{\"title\":\"Monday review\",\"headline\":\"Three things moved.\",\"chapters\":["
    "{\"title\":\"Builds\",\"summary\":\"All green since Friday.\",\"items\":[\"The cache holds.\"]}]}");

ChatArtifact artifactOf(const char* type, const char* title, const QString& content)
{
    return {QString::fromUtf8(type), QString::fromUtf8(title), content};
}

// googletest builds a new fixture for each test, so both counters start at zero there, but they
// add up across the widgets within one test.
struct Fixture : ::testing::Test {
    // Naming a connection does not open it, so the environment gets two disconnected buses and the
    // tests need no D-Bus daemon.
    QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    int opened = 0;
    int listened = 0;

    // With `listen` false, onListen stays an empty function, which the card takes as no Listen
    // action. The lambdas capture the fixture, so a card must not call them after its test has
    // ended.
    ArtifactCard::Actions actions(bool listen = true)
    {
        ArtifactCard::Actions given{[this] { ++opened; }, {}, QStringLiteral("Listen"), QStringLiteral("play.fill")};
        if (listen)
            given.onListen = [this] { ++listened; };
        return given;
    }
};

using ArtifactCardTest = Fixture;
using ArtifactViewTest = Fixture;

TEST_F(ArtifactCardTest, showsEachKindWithItsSymbolTitleAndLine)
{
    struct Case {
        ChatArtifact artifact;
        const char* symbol;
        const char* title;
        QString summary;
        bool listen;
    };
    // The types mix case and carry or lack "@1", so matching has to ignore both. In
    // "Broken\x01one" the hex escape stops at "o", which is no hex digit; a letter from a to f
    // there would be swallowed into it. The card shows that control character as the visible
    // U+2401.
    const Case cases[] = {
        {artifactOf("brief-manifest@1", "Tag", kEpisode), "waveform", "Monday review",
         QStringLiteral("1 chapter \u00B7 about 1 min"), true},
        {artifactOf("Brief-Manifest", "Broken\x01one", QStringLiteral("{ not json")), "waveform.slash",
         "Broken\u2401one", EpisodeDigest::unreadableMessage(), false},
        {artifactOf("Markdown", "Notes", QStringLiteral("## Summary\nbody")), "doc.richtext", "Notes",
         QStringLiteral("Summary"), false},
        {artifactOf("markdown", "Empty", QString()), "doc.richtext", "Empty", QString(), false},
        {artifactOf("HTML", "Page", QStringLiteral("<!doctype html>\n<html><body>x</body></html>")),
         "chart.bar.doc.horizontal", "Page", QStringLiteral("<!doctype html>"), false},
        {artifactOf("csv", "Data", QStringLiteral("a,b\n1,2")), "doc.plaintext", "Data", QStringLiteral("a,b"), false},
    };
    for (const Case& entry : cases) {
        // Listen is offered to every case, so a missing button follows from the artifact and not
        // from its owner.
        ArtifactCard card(environment, entry.artifact, actions());
        EXPECT_EQ(card.symbol(), QString::fromUtf8(entry.symbol)) << entry.title;
        EXPECT_EQ(card.title(), QString::fromUtf8(entry.title));
        EXPECT_EQ(card.summaryLine(), entry.summary) << entry.title;
        EXPECT_EQ(card.listenButton() != nullptr, entry.listen) << entry.title;
    }
}

TEST_F(ArtifactCardTest, documentCardsAndEpisodesCallTheirOwner)
{
    ArtifactCard document(environment, artifactOf("markdown", "Notes", QStringLiteral("text")), actions());
    // The card gets its size before it is shown, so the click at (20, 20), counted from the
    // button's own corner, meets a button that has been laid out.
    document.resize(360, document.heightForWidth(360));
    document.show();
    ASSERT_NE(document.openButton(), nullptr);
    EXPECT_EQ(document.openButton()->accessibleName(), u"Artifact: Notes");
    EXPECT_EQ(document.openButton()->accessibleDescription(), u"Opens the full document");
    EXPECT_EQ(document.readButton(), nullptr);
    QTest::mouseClick(document.openButton(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(opened, 1);

    ArtifactCard episode(environment, artifactOf("brief-manifest", "Tag", kEpisode), actions());
    episode.resize(360, episode.heightForWidth(360));
    episode.show();
    ASSERT_NE(episode.listenButton(), nullptr);
    EXPECT_EQ(episode.listenButton()->accessibleDescription(), u"Plays this episode");
    EXPECT_EQ(episode.readButton()->accessibleDescription(), u"Opens the episode as a document");
    episode.listenButton()->click();
    episode.readButton()->click();
    EXPECT_EQ(listened, 1);
    // The count carries over from the document card: one opening there and one from Read here make
    // 2.
    EXPECT_EQ(opened, 2);

    // Without a Listen action Read stands alone; an unreadable manifest never offers Listen.
    ArtifactCard quiet(environment, artifactOf("brief-manifest", "Tag", kEpisode), actions(false));
    EXPECT_EQ(quiet.listenButton(), nullptr);
    ASSERT_NE(quiet.readButton(), nullptr);
    ArtifactCard unreadable(environment, artifactOf("brief-manifest", "Tag", QStringLiteral("nothing")), actions());
    EXPECT_EQ(unreadable.listenButton(), nullptr);
    EXPECT_EQ(unreadable.readButton()->accessibleDescription(), u"Opens what the artifact actually contained");
}

TEST_F(ArtifactCardTest, matchesItsGoldensLightAndDark)
{
    for (const bool dark : {false, true}) {
        // Declared before the column, so the palette is in place while the cards are built and is
        // released only after they are destroyed.
        tests::PaletteGuard palette(QMPalette::standard, dark);
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(new ArtifactCard(environment,
                                           artifactOf("markdown", "Release notes", QStringLiteral("# What changed\n...")),
                                           actions()));
        layout->addWidget(new ArtifactCard(environment, artifactOf("brief-manifest@1", "Tag", kEpisode), actions()));
        layout->addWidget(
            new ArtifactCard(environment, artifactOf("brief-manifest@1", "Broken", QStringLiteral("oops")), actions()));
        // The width is fixed and the height follows the content, so a card that grows changes the
        // picture's size too. The margins leave 420 - 8 - 8 = 404 for the cards.
        column.resize(420, column.sizeHint().height());
        column.show();
        expectMatchesGolden(renderAt(&column),
                            QStringLiteral("artifact-cards-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

TEST_F(ArtifactViewTest, rendersTheSourceOfEachKind)
{
    // A readable manifest: its own title and its Markdown rendering.
    int dismissed = 0;
    ArtifactView episode(environment, artifactOf("brief-manifest@1", "Tag", kEpisode), [&] { ++dismissed; });
    EXPECT_EQ(episode.titleLabel()->text(), u"Monday review");
    ASSERT_NE(episode.markdownBody(), nullptr);
    // The title becomes a first-level heading, the headline a paragraph, the chapter a
    // second-level heading with its summary, and the item a bullet. Blank lines separate them and
    // a single newline ends the text.
    EXPECT_EQ(ArtifactView::markdownSource(artifactOf("brief-manifest@1", "Tag", kEpisode)),
              QStringLiteral("# Monday review\n\nThree things moved.\n\n## Builds\n\nAll green since Friday.\n\n"
                             "- The cache holds.\n"));
    episode.doneButton()->click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(episode.actionsButton()->accessibleName(), u"Document actions");

    // An unreadable one: the title as a heading, the sentence, the raw content in a code block.
    const ChatArtifact broken = artifactOf("brief-manifest", "Broken", QStringLiteral("{ oops"));
    EXPECT_EQ(ArtifactView::markdownSource(broken),
              QStringLiteral("# Broken\n\nThis artifact isn't a manifest we can read.\n\n```\n{ oops\n```\n"));
    ArtifactView brokenView(environment, broken, {});
    ASSERT_NE(brokenView.markdownBody(), nullptr);
    EXPECT_EQ(brokenView.titleLabel()->text(), u"Broken");

    // Anything else: the content as written, never wrapped, scrolling sideways.
    const QString longLine = QString(4000, u'x');
    // 4000 characters without a space cannot fit a view 400 wide, so the scroll bar gets a range
    // only if the line is left unwrapped.
    ArtifactView plain(environment, artifactOf("log", "Trace", longLine), {});
    ASSERT_NE(plain.plainBody(), nullptr);
    plain.resize(400, 300);
    plain.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.plainBody()->toPlainText(), longLine);
    EXPECT_GT(plain.plainBody()->horizontalScrollBar()->maximum(), 0);
    // Soft wrapping would not change the block count; 1 shows that no line break was put into the
    // text.
    EXPECT_EQ(plain.plainBody()->document()->blockCount(), 1);
}

TEST_F(ArtifactViewTest, copiesAndSavesTheSourceAsWritten)
{
    // The leading spaces and the raw tag would be lost if the rendered text were copied or saved
    // in place of the source.
    const QString markdown = QStringLiteral("  # Notes\n<b>kept</b> as written");
    ArtifactView view(environment, artifactOf("markdown", "Notes", markdown), {});
    // Seeds the clipboard with other text, so the comparison fails if copy() does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), markdown);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("notes.md"));
    ASSERT_TRUE(view.saveTo(path));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), markdown);
    // The parent folder does not exist: saveTo reports false and does not create it.
    EXPECT_FALSE(view.saveTo(folder.filePath(QStringLiteral("missing/notes.md"))));
}

// Chromium ends a process of root that starts it with its sandbox on: there the body shows a
// sentence in place of the page, and the view keeps working.
TEST_F(ArtifactViewTest, anHtmlArtifactOfARootProcessIsNotRendered)
{
    // Root with the variable unset or empty runs the test; an ordinary user skips it, and so does
    // root with any value set, even "0".
    if (::geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        GTEST_SKIP() << "only a process of root without the sandbox turned off";
    const QString html = QStringLiteral("<p>page</p>");
    ArtifactView view(environment, artifactOf("html", "Page", html), {});
    ASSERT_NE(view.htmlBody(), nullptr);
    EXPECT_EQ(view.htmlBody()->webView(), nullptr);
    ASSERT_NE(view.htmlBody()->unavailableNote(), nullptr);
    EXPECT_EQ(view.htmlBody()->unavailableNote()->text(),
              u"This page can't be shown: web pages aren't shown while Quillmar runs as root.");
    // Copying takes the artifact's source, so it works with no web view behind the body.
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), html);
}

} // namespace
} // namespace quillmar::ui
