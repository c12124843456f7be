/*
 * Checks how a worker and a tab name turn into a pane label and back, and what a pane shows about
 * its worker. The trip is exact only for tab names that the slug leaves alone, so the tables list
 * the label and the tab read back separately, and a seeded generator covers names that must
 * survive unchanged. Labels of foreign shape must give nothing.
 */
#include "adapters/Corrandel/CorrandelSurface.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;

namespace {

const QString kUuid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
// Reads kUuid and is read in turn by tests and tables; objects in one file are initialised from
// top to bottom, so the order of these constants matters. The text must be a valid UUID, as the
// optional is dereferenced unchecked.
const WorkerID kWorker = *WorkerID::fromString(kUuid);
const QString kMainLabel = QStringLiteral("quillmar:") + kUuid;


TEST(CorrandelSurface, LabelsAndWhatTheyParseBackTo)
{
    // The constructor turns an empty tab into "main", so a truly empty one is made by clearing the
    // field afterwards.
    CorrandelSurfaceID emptied(kWorker, q("t"));
    emptied.tab.clear();
    struct Case {
        CorrandelSurfaceID surface;
        QString label;
        // Can differ from the tab put in: "a.b c" is written as "a-b-c" and stays so when read.
        QString parsedTab;
    };
    const Case cases[] = {
        {CorrandelSurfaceID(kWorker, QString()), kMainLabel, q("main")},
        {CorrandelSurfaceID(kWorker, q("main")), kMainLabel, q("main")},
        {CorrandelSurfaceID(kWorker, q("build logs")), kMainLabel + q(":build-logs"), q("build-logs")},
        {CorrandelSurfaceID(kWorker, q("Ünïcode_1-2")), kMainLabel + q(":Ünïcode_1-2"), q("Ünïcode_1-2")},
        {CorrandelSurfaceID(kWorker, q("a.b c")), kMainLabel + q(":a-b-c"), q("a-b-c")},
        {CorrandelSurfaceID(kWorker, q("x::y")), kMainLabel + q(":x--y"), q("x--y")},
        {CorrandelSurfaceID(kWorker, q("Main")), kMainLabel + q(":Main"), q("Main")},
        // An emptied tab is not "main": it gets a label of its own, which reads back as main.
        {emptied, kMainLabel + q(":main"), q("main")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface.tab.toStdString());
        EXPECT_EQ(CorrandelPaneLabel::make(c.surface), c.label);
        EXPECT_EQ(CorrandelPaneLabel::parse(c.label), CorrandelSurfaceID(kWorker, c.parsedTab));
    }
}

TEST(CorrandelSurface, SlugKeepsLettersAndNumbersOfAnyScriptCharacterByCharacter)
{
    // The family emoji is five code points joined into one visible character, so it yields one "-"
    // and not five, while the two colons in "x::y" yield two.
    const std::pair<QString, QString> cases[] = {
        {QString(), q("main")},
        {q("Ünïcode_1-2"), q("Ünïcode_1-2")},
        {q("a b/c"), q("a-b-c")},
        {q("x::y"), q("x--y")},
        {q("日本語٣½Ⅻ"), q("日本語٣½Ⅻ")},
        // One replacement per character: a decomposed letter stays whole, an emoji family is one "-".
        {q("e\u0301!"), q("e\u0301-")},
        {q("\U0001F468\u200D\U0001F469\u200D\U0001F467x"), q("-x")},
    };
    for (const auto& [tab, slug] : cases)
        EXPECT_EQ(CorrandelPaneLabel::slug(tab), slug) << tab.toStdString();
}

TEST(CorrandelSurface, LabelsThatAreNotOursParseToNothing)
{
    // The prefix must match in case and start the label, and the UUID needs its full 36
    // characters; 35 are refused. QUuid itself would accept the form in braces, so that row needs
    // a stricter check.
    const std::optional<QString> cases[] = {
        std::nullopt,
        QString(),
        q("quillmar:"),
        q("QUILLMAR:") + kUuid,
        q("quillmar:not-a-uuid"),
        q("quillmar:") + kUuid.left(35),
        q("quillmar:{") + kUuid + q("}"),
        q(" quillmar:") + kUuid,
    };
    for (const auto& label : cases)
        EXPECT_FALSE(CorrandelPaneLabel::parse(label)) << label.value_or(q("(none)")).toStdString();
}

TEST(CorrandelSurface, ParsingTakesEitherCaseAndKeepsLaterColonsInTheTab)
{
    EXPECT_EQ(CorrandelPaneLabel::parse(q("quillmar:") + kUuid.toLower()), CorrandelSurfaceID(kWorker, q("main")));
    EXPECT_EQ(CorrandelPaneLabel::parse(kMainLabel + q(":")), CorrandelSurfaceID(kWorker, q("main")));
    // Parsing cuts at the first colon after the UUID and doesn't slug the rest; make would have
    // written "x-y".
    EXPECT_EQ(CorrandelPaneLabel::parse(kMainLabel + q(":x:y")), CorrandelSurfaceID(kWorker, q("x:y")));
}

TEST(CorrandelSurface, TabsOfLettersNumbersUnderscoresAndHyphensSurviveTheLabel)
{
    const QString alphabet = q("aZ9_-éß٣Ж");
    // A fixed seed gives the same tabs on every run, so a failure can be repeated.
    quint32 state = 7;
    for (int round = 0; round < 200; ++round) {
        QString tab;
        // Runs from 1 to 12 and starts over: round 11 gives 12, round 12 gives 1. An empty tab
        // never occurs; it would read back as "main".
        const int length = 1 + round % 12;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            // Uses the upper bits, since the low bits of such a generator repeat quickly. The
            // index counts UTF-16 units, so the alphabet must hold only characters of one unit.
            tab += alphabet[(state >> 16) % alphabet.size()];
        }
        const CorrandelSurfaceID surface(WorkerID::random(), tab);
        EXPECT_EQ(CorrandelPaneLabel::parse(CorrandelPaneLabel::make(surface)), surface) << tab.toStdString();
    }
}

TEST(CorrandelSurface, IdentityEqualityAndText)
{
    const CorrandelSurfaceID upper(kWorker, q("Main"));
    const CorrandelSurfaceID lower(kWorker, q("main"));
    EXPECT_NE(upper, lower);
    EXPECT_FALSE(upper.isMain());
    EXPECT_TRUE(lower.isMain());
    // Unequal values may share a hash in general; this pins that the tab's case enters into it.
    EXPECT_NE(qHash(upper), qHash(lower));
    EXPECT_EQ(CorrandelSurfaceID(kWorker, q("t2")).description(), kUuid + q("/t2"));
    EXPECT_EQ(lower.description(), kUuid + q("/main"));

    const DesiredWorkerSurface desired{kWorker, QString(), q("/tmp"), {q("sh")}, {}, q("claude")};
    // An empty tab in the wanted surface means the main one.
    EXPECT_EQ(desired.surface(), lower);
}

TEST(CorrandelSurface, DisplayMetadataCarriesTheShortIDAndExactlyThreeTokens)
{
    // The random worker shows that the text follows the ID given and isn't tied to the constant.
    for (const WorkerID& worker : {kWorker, WorkerID::random()}) {
        const CorrandelDisplayMetadata metadata(worker, q("p1"), q("session-a"), q("native"));
        const QString shortID = worker.description().left(8);
        EXPECT_TRUE(QRegularExpression(q("^Quillmar \u00b7 [0-9A-F]{8}$")).match(metadata.title).hasMatch())
            << metadata.title.toStdString();
        EXPECT_EQ(metadata.title, q("Quillmar \u00b7 ") + shortID);
        EXPECT_EQ(metadata.paneID, q("p1"));
        const QMap<QString, QString> tokens{{q("worker"), shortID}, {q("session"), q("session-a")}, {q("runtime"), q("native")}};
        // Whole maps are compared, so an extra token fails just like a missing one.
        EXPECT_EQ(metadata.tokens, tokens);
    }
}

} // namespace
