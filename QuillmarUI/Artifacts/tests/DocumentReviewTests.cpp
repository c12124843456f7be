// The document review inside an approval, its source page sheet with a real page drawn from a
// PDF, and the approval card showing the review for a document detail.
#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Artifacts/ArtifactParts.h"
#include "QuillmarUI/Artifacts/DocumentApprovalView.h"
#include "QuillmarUI/Artifacts/DocumentSourceView.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarCore/Documents/DocumentPageRenderer.h"

#include "EventWait.h"
#include "PaletteGuard.h"
#include "PdfFixture.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::ui::tests {
namespace {

using Semantic = QMHaptics::Semantic;

// Leaving out the provenance is not the same as passing an empty DocumentProvenance: without one
// the row cannot open, with an empty one it opens and has no lines to show.
DocumentField fieldOf(QString name, JSONValue value, std::optional<double> confidence = std::nullopt,
                      std::optional<DocumentProvenance> provenance = std::nullopt)
{
    return {std::move(name), std::move(value), confidence, std::move(provenance)};
}

// What a loader was asked, in order, and what it answers.
struct RecordingLoader {
    QStringList calls;
    // Read when the loader runs, so a test can change the answer between two views that use the
    // same recorder.
    DocumentSourceOutcome answer = DocumentSourceOutcome::unavailable(QStringLiteral("No page here."));

    // The returned function keeps a pointer to this recorder, so the recorder must outlive every
    // view or environment that may still call it.
    DocumentSourceLoad load()
    {
        return [this](WorkerID worker, QString file, qint64 page) -> QCoro::Task<DocumentSourceOutcome> {
            // Recorded as "worker file page" in one string, so a single list comparison checks the
            // arguments, their order and the number of calls.
            calls << worker.description() + u' ' + file + u' ' + QString::number(page);
            DocumentSourceOutcome outcome = answer;
            co_return outcome;
        };
    }
};

// Runs the event loop until the view leaves its loading state, because the result arrives through
// a coroutine. It returns false after ten seconds, so a load that never ends fails the test
// instead of hanging it.
bool waitWhileLoading(const DocumentSourceView& view)
{
    QElapsedTimer timer;
    timer.start();
    // Each pass handles events for at most about 20 milliseconds, so the deadline is checked again
    // soon even when events keep coming.
    while (view.state() == DocumentSourceView::State::loading && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return view.state() != DocumentSourceView::State::loading;
}

// Gives each test a fresh environment, palette guard and worker id. GoogleTest builds a new
// fixture object per test, so a loader or motion setting put into the environment does not reach
// the next test.
class DocumentReview : public ::testing::Test {
protected:
    Env env;
    PaletteGuard palette{QMPalette::standard, false};
    WorkerID worker{QUuid::createUuid()};

    // The tests read chevron angles and visibility right after a toggle, without waiting, so
    // animations must already stand at their end values.
    void SetUp() override { env.environment.setAnimationScale(0); }
    // The environment shares ownership of the function but not of the recorder behind it. The
    // tests here call this before they build the view.
    void injectLoader(RecordingLoader& loader)
    {
        env.environment.setDocumentSourceLoader(std::make_shared<const DocumentSourceLoader>(loader.load()));
    }
};

// The tier comes from the raw value and the figure from the rounded one, so the two can seem to
// disagree: 0.945 shows 95 percent yet is medium, because it lies below 0.95, and 0.795 shows 80
// percent yet is low, because it lies below 0.8. Values outside 0 to 1 are clamped, so 1.3 shows
// 100 and -0.2 shows 0.
TEST_F(DocumentReview, ConfidenceFigureAndColourFollowTheUnroundedValue)
{
    const struct {
        double value;
        int percent;
        ConfidenceTier tier;
        // Refers to the token, not to a finished colour, so it is resolved at the comparison under
        // the same palette as the chip.
        const QMColorToken& colour;
    } cases[] = {
        {0.97, 97, ConfidenceTier::high, QMColor::success},      {0.945, 95, ConfidenceTier::medium, QMColor::attention},
        {0.795, 80, ConfidenceTier::low, QMColor::danger},       {1.3, 100, ConfidenceTier::high, QMColor::success},
        {-0.2, 0, ConfidenceTier::low, QMColor::danger},         {0.95, 95, ConfidenceTier::high, QMColor::success},
        {0.8, 80, ConfidenceTier::medium, QMColor::attention},
    };
    for (const auto& c : cases) {
        const DocumentApprovalView::Confidence shown = DocumentApprovalView::confidence(c.value);
        EXPECT_EQ(shown.percent, c.percent) << c.value;
        EXPECT_EQ(shown.tier, c.tier) << c.value;
        // The same value goes through a real row as well, so that the chip cannot drift from what
        // the static function reports.
        const DocumentResultPayload payload{QStringLiteral("invoice@1"), {fieldOf(QStringLiteral("Total"), JSONValue(1.0), c.value)}};
        DocumentApprovalView view(env.environment, payload, worker);
        CapsuleChip* chip = view.rows().first()->confidenceChip();
        // The chip is dereferenced below, so a missing one must end the test here.
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->text(), QString::number(c.percent) + u'%');
        EXPECT_EQ(chip->tint(), c.colour.resolve()) << c.value;
        EXPECT_EQ(chip->accessibleName(), QStringLiteral("Confidence %1 percent, %2")
                                              .arg(c.percent)
                                              .arg(DocumentApprovalView::tierWord(c.tier)));
    }
}

// Runs four kinds of field first without and then with a source loader, and takes each row through
// closed, open and closed again. Provenance decides whether a row can open at all; the view source
// button also needs a file, a page and a loader.
TEST_F(DocumentReview, RowsShowWhatTheirFieldHolds)
{
    RecordingLoader loader;
    const DocumentProvenance full{QStringLiteral("inbox/invoice.pdf"), 2, BoundingBox{412, 388, 471, 402}};
    // Has a file and a box but no page, so its row opens and lists both, yet offers no view source
    // button even with a loader.
    const DocumentProvenance noPage{QStringLiteral("inbox/invoice.pdf"), std::nullopt, BoundingBox{1, 2, 3, 4}};
    // The two labels are the accessible names before and after opening: the source is read out
    // only while the row is open.
    struct Row {
        DocumentField field;
        bool enabled;
        QString closedLabel;
        QString openLabel;
        QStringList lines;
        bool viewSourceWithLoader;
    };
    // Total has everything. Vendor has no provenance, so it is disabled and its label stays the
    // same. Note holds a null value, shown as a dash, and an empty provenance: it can open but
    // adds no lines and no source to its label. Due leaves out the page line and the page in its
    // label. The number 1250.0 is written as 1250.
    const Row rows[] = {
        {fieldOf(QStringLiteral("Total"), JSONValue(1250.0), 0.97, full), true,
         QStringLiteral("Total: 1250, confidence 97 percent"),
         QStringLiteral("Total: 1250, confidence 97 percent, source inbox/invoice.pdf, page 2"),
         {QStringLiteral("inbox/invoice.pdf"), QStringLiteral("Page 2"), QStringLiteral("[412, 388, 471, 402]")}, true},
        {fieldOf(QStringLiteral("Vendor"), JSONValue(QStringLiteral("Acme"))), false, QStringLiteral("Vendor: Acme"),
         QStringLiteral("Vendor: Acme"), {}, false},
        {fieldOf(QStringLiteral("Note"), JSONValue(), std::nullopt, DocumentProvenance{}), true,
         QStringLiteral("Note: \u2014"), QStringLiteral("Note: \u2014"), {}, false},
        {fieldOf(QStringLiteral("Due"), JSONValue(QStringLiteral("2026-04-01")), 0.5, noPage), true,
         QStringLiteral("Due: 2026-04-01, confidence 50 percent"),
         QStringLiteral("Due: 2026-04-01, confidence 50 percent, source inbox/invoice.pdf"),
         {QStringLiteral("inbox/invoice.pdf"), QStringLiteral("[1, 2, 3, 4]")}, false},
    };
    // False has to come first: once injected, the loader stays in the environment for the rest of
    // the test.
    for (const bool withLoader : {false, true}) {
        if (withLoader)
            injectLoader(loader);
        for (const Row& row : rows) {
            // Names the field and the loader state in each failure, since all rows run through the
            // same lines.
            SCOPED_TRACE(QString(row.field.name + (withLoader ? u" with loader" : u" without loader")).toStdString());
            DocumentApprovalView view(env.environment, {QStringLiteral("invoice@1"), {row.field}}, worker);
            DocumentFieldRow* shown = view.rows().first();
            EXPECT_EQ(shown->isEnabled(), row.enabled);
            EXPECT_EQ(shown->hasChevron(), row.field.provenance.has_value());
            EXPECT_EQ(shown->confidenceChip() != nullptr, row.field.confidence.has_value());
            EXPECT_EQ(shown->accessibleName(), row.closedLabel);
            EXPECT_EQ(shown->accessibleDescription(),
                      row.enabled ? QStringLiteral("Shows the source location") : QString());
            // The lines are there while the row is still closed; opening it changes whether they
            // are visible, not what they say.
            EXPECT_EQ(shown->detailLines(), row.lines);
            EXPECT_EQ(shown->viewSourceButton() != nullptr, withLoader && row.viewSourceWithLoader);

            // Puts the last haptic 1000 seconds before the clock's zero, so each row starts from
            // the same old time and a changed time can only come from the click below.
            env.environment.setLastHaptic(Semantic::safeEvent, std::chrono::nanoseconds(-1'000'000'000'000));
            const auto before = env.environment.lastHaptic(Semantic::safeEvent);
            // Vendor's row is disabled, so this click must leave the expanded set, the haptic time
            // and the label as they were.
            shown->click();
            EXPECT_EQ(view.expanded().contains(row.field.name), row.enabled);
            EXPECT_EQ(env.environment.lastHaptic(Semantic::safeEvent) != before, row.enabled);
            EXPECT_EQ(shown->accessibleName(), row.openLabel);
            if (!row.enabled)
                continue;
            EXPECT_EQ(shown->chevronAngle(), 90);
            // The view itself is not shown in this test, so isVisible would be false either way.
            // isVisibleTo asks whether the details would appear once the row does.
            EXPECT_TRUE(shown->details()->isVisibleTo(shown));
            EXPECT_EQ(shown->accessibleDescription(), QStringLiteral("Hides the source"));
            // Closes through the view, where the click above opened through the row, so both
            // routes have to work on the same expanded set.
            view.toggle(row.field);
            EXPECT_FALSE(view.expanded().contains(row.field.name));
            EXPECT_EQ(shown->chevronAngle(), 0);
            EXPECT_FALSE(shown->details()->isVisibleTo(shown));
            EXPECT_EQ(shown->accessibleName(), row.closedLabel);
        }
    }
}

TEST_F(DocumentReview, SchemaChipAndAnEmptyPayload)
{
    // With no fields and no worker the schema chip still stands. It shows capitals, while the
    // accessible name keeps the schema as written.
    DocumentApprovalView view(env.environment, {QStringLiteral("invoice@1"), {}}, std::nullopt);
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_EQ(view.schemaChip()->text(), QStringLiteral("INVOICE@1"));
    EXPECT_EQ(view.schemaChip()->accessibleName(), QStringLiteral("Schema invoice@1"));
    EXPECT_EQ(view.schemaChip()->tint(), QMColor::accent.resolve());
}

TEST_F(DocumentReview, WorkerTextIsPlainWithVisibleControls)
{
    // U+202E turns the direction of the text after it, so left in place it could make a value read
    // differently from what it holds. The accessible names must not contain it.
    const QString hostile = QStringLiteral("<b>bold</b>\u202Eevil");
    const QString huge(100'000, u'x');
    DocumentApprovalView view(env.environment,
                              {hostile, {fieldOf(hostile, JSONValue(hostile)), fieldOf(QStringLiteral("Big"), JSONValue(huge))}},
                              worker);
    // The width limits how much of the long value fits on a line, and so bears on the height
    // checked below.
    view.resize(400, view.sizeHint().height());
    EXPECT_EQ(view.schemaChip()->accessibleName(), QStringLiteral("Schema ") + ArtifactParts::shown(hostile));
    EXPECT_FALSE(view.schemaChip()->accessibleName().contains(u'\u202E'));
    EXPECT_FALSE(view.rows().first()->accessibleName().contains(u'\u202E'));
    // A QLabel guesses its format by default and would draw the <b> tags as bold text. Each label
    // in the view must therefore be set to plain text, including ones added later.
    for (QLabel* label : view.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    // The long value is cut to its two lines, not laid out whole.
    EXPECT_LT(view.rows().at(1)->sizeHint().height(), 200);
    (void)quillmar::tests::renderAt(&view);
}

TEST(MiddleCutText, ALongTextKeepsBothEnds)
{
    // 323 characters: far too long for two lines of 200 pixels, with a recognisable folder at the
    // start and file name at the end.
    const QString path = QStringLiteral("inbox/") + QString(300, u'a') + QStringLiteral("/invoice-0081.pdf");
    MiddleCutText text(path, QMTypography::font(QMType::provenance), [] { return QMColor::inkSecondary; }, 2);
    const QString shown = text.shownText(200);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("inbox/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("invoice-0081.pdf"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u'\u2026'));
    EXPECT_LT(shown.size(), path.size());
    const double line = QFontMetricsF(QMTypography::font(QMType::provenance)).lineSpacing();
    // The height is a whole number of pixels, so the limit of two lines is rounded up before
    // comparing.
    EXPECT_LE(text.heightForWidth(200), int(std::ceil(2 * line)));
    // With room for the whole path nothing is cut and no ellipsis is added.
    EXPECT_EQ(text.shownText(100'000), path);
}

TEST_F(DocumentReview, ReducedMotionOpensWithTheSharedAnimation)
{
    // Used twice in the payload below, because the expanded set goes by field name and not by row.
    const DocumentField field = fieldOf(QStringLiteral("Total"), JSONValue(1.0), 0.9, DocumentProvenance{QStringLiteral("a.pdf"), 1, std::nullopt});
    for (const bool reduce : {false, true}) {
        env.environment.setReduceMotion(reduce);
        DocumentApprovalView view(env.environment, {QStringLiteral("x@1"), {field, field}}, worker);
        view.toggle(field);
        // The view records the animation it chose even though the scale is zero, which lets the
        // test check the choice without watching it run.
        ASSERT_TRUE(view.lastToggleAnimation());
        const QMAnimation expected = reduce ? QMMotion::reduced() : QMMotion::standard();
        EXPECT_EQ(view.lastToggleAnimation()->seconds, expected.seconds);
        EXPECT_EQ(view.lastToggleAnimation()->easing, expected.easing);
        // Two fields of one name open together.
        EXPECT_EQ(view.rows().at(0)->chevronAngle(), 90);
        EXPECT_EQ(view.rows().at(1)->chevronAngle(), 90);
    }
}

// Follows the sheet through both of its endings: first through its own close button, then through
// the deletion of the review that opened it.
TEST_F(DocumentReview, ViewSourceOpensTheSheetAndItsCloseButtonEndsIt)
{
    RecordingLoader loader;
    injectLoader(loader);
    const DocumentField field = fieldOf(QStringLiteral("Total"), JSONValue(1250.0), 0.97,
                                        DocumentProvenance{QStringLiteral("invoice.pdf"), 2, std::nullopt});
    QWidget window;
    // Allocated with new and owned by the window, so that the test can delete it early. A deleted
    // child leaves its parent's list, so the window does not delete it again.
    auto* view = new DocumentApprovalView(env.environment, {QStringLiteral("invoice@1"), {field}}, worker, &window);
    window.show();
    view->toggle(field);
    ASSERT_NE(view->rows().first()->viewSourceButton(), nullptr);
    EXPECT_EQ(view->rows().first()->viewSourceButton()->accessibleName(), QStringLiteral("View source page for Total"));
    view->rows().first()->viewSourceButton()->click();
    EXPECT_EQ(view->sourceField(), field);
    ASSERT_NE(view->sourceView(), nullptr);
    ASSERT_TRUE(waitWhileLoading(*view->sourceView()));
    // One entry means that opening the sheet asked the loader once, with the file and page of the
    // field's provenance.
    EXPECT_EQ(loader.calls, QStringList{QString(worker.description() + QStringLiteral(" invoice.pdf 2"))});
    EXPECT_EQ(view->sourceView()->areaText(), QStringLiteral("No page here."));
    qobject_cast<QAbstractButton*>(view->sourceView()->closeButton())->click();
    // The field is cleared at once, but the dialog goes later through the event loop, so the next
    // check has to wait for it.
    EXPECT_EQ(view->sourceField(), std::nullopt);
    EXPECT_TRUE(quillmar::tests::waitUntil([view] { return view->sourceSheet() == nullptr; }));

    // A review that goes (its approval decided elsewhere) takes its open sheet with it.
    view->openSource(field);
    // A QPointer turns null when its object is destroyed, so it can be tested after the delete
    // where a plain pointer would dangle.
    QPointer<QDialog> sheet = view->sourceSheet();
    ASSERT_TRUE(sheet);
    delete view;
    EXPECT_FALSE(sheet);
}

// Draws three rows in one picture: due with low confidence and closed, total with high confidence
// and open, and vendor with medium confidence and no source.
TEST_F(DocumentReview, Golden)
{
    RecordingLoader loader;
    injectLoader(loader);
    const DocumentField total = fieldOf(QStringLiteral("total"), JSONValue(1250.0), 0.97,
                                        DocumentProvenance{QStringLiteral("inbox/invoice.pdf"), 2, BoundingBox{412, 388, 471, 402}});
    const DocumentField vendor = fieldOf(QStringLiteral("vendor"), JSONValue(QStringLiteral("Acme Supplies")), 0.945);
    const DocumentField due = fieldOf(QStringLiteral("due"), JSONValue(QStringLiteral("2026-04-01")), 0.5,
                                      DocumentProvenance{QStringLiteral("inbox/invoice.pdf"), std::nullopt, std::nullopt});
    DocumentApprovalView view(env.environment, {QStringLiteral("invoice@1"), {due, total, vendor}}, worker);
    fillWithCanvas(view);
    view.toggle(total);
    // heightForWidth gives -1 when the layout's height does not depend on its width; the size hint
    // is used then.
    view.resize(360, view.heightForWidth(360) > 0 ? view.heightForWidth(360) : view.sizeHint().height());
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&view), QStringLiteral("document-review"));
}

// --- The source page

TEST(DocumentSourceFit, FitsThePageKeepingItsShape)
{
    // The smaller of the two scales wins and the page is centred: 1000 by 2000 in 500 by 500 takes
    // 0.25, giving 250 by 500 with 125 left on each side. When the page or the area has no extent
    // there is no shape to keep, and the whole area comes back.
    const struct {
        qint64 width;
        qint64 height;
        QSizeF area;
        QRectF expected;
    } cases[] = {
        {1000, 2000, {500, 500}, {125, 0, 250, 500}},
        {2000, 1000, {500, 500}, {0, 125, 500, 250}},
        {0, 2000, {500, 500}, {0, 0, 500, 500}},
        {1000, -1, {500, 500}, {0, 0, 500, 500}},
        {1000, 1000, {0, 500}, {0, 0, 0, 500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentSourceView::fittedPageRect(c.width, c.height, c.area), c.expected) << c.width << "x" << c.height;
}

// Adds a drawn page and a way to open the source view on its own, without a review or a sheet
// around it. It inherits the environment and worker, so animations are off here too.
class DocumentSource : public DocumentReview {
protected:
    // Lives as long as the fixture, so the PDF exists for the whole test and is deleted with the
    // folder afterwards.
    QTemporaryDir folder;

    // Page 1 of the fixture PDF (100 × 200 points with a red square at 10…50), drawn as the
    // program draws pages.
    DocumentSourcePage renderedPage()
    {
        const QString pdf = folder.filePath(QStringLiteral("invoice.pdf"));
        quillmar::tests::writeThreePagePdf(pdf);
        const std::optional<documents::RenderedPage> page = documents::DocumentPageRenderer::render(pdf, 1);
        // A failed drawing gives an empty page instead of stopping here;
        // ThePageIsRingedWhereTheBoxIs checks the size before it relies on the picture.
        if (!page)
            return {};
        return {page->png, page->pixelWidth, page->pixelHeight};
    }

    // Returns a view that is sized, shown and past loading, so its rectangles can be read at once.
    // The loader goes straight to the view and not through the environment, and the recorder must
    // outlive the returned view.
    std::unique_ptr<DocumentSourceView> open(RecordingLoader& loader, DocumentProvenance provenance,
                                             QSize size = QSize(320, 480))
    {
        auto view = std::make_unique<DocumentSourceView>(
            env.environment, worker, fieldOf(QStringLiteral("Total"), JSONValue(1250.0)), std::move(provenance),
            loader.load(), [] {});
        view->resize(size);
        view->show();
        // Lays the view out now instead of at a later event, so that the page area has its real
        // size.
        view->layout()->activate();
        // Has to be an EXPECT: a fatal assertion returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(waitWhileLoading(*view));
        return view;
    }
};

TEST_F(DocumentSource, WithoutAFileOrPageTheLoaderIsNotAsked)
{
    RecordingLoader loader;
    // One case lacks the file and the other the page, even though it has a box. Either gap is
    // enough to fail with the view's own sentence and to leave out the subtitle.
    for (const DocumentProvenance& provenance :
         {DocumentProvenance{std::nullopt, 2, std::nullopt}, DocumentProvenance{QStringLiteral("a.pdf"), std::nullopt, BoundingBox{}}}) {
        auto view = open(loader, provenance);
        EXPECT_EQ(view->state(), DocumentSourceView::State::failed);
        EXPECT_EQ(view->areaText(), DocumentSourceView::kNoSourcePage);
        EXPECT_EQ(view->subtitleLabel(), nullptr);
    }
    EXPECT_TRUE(loader.calls.isEmpty());
}

TEST_F(DocumentSource, AnUnavailablePageShowsTheLoadersSentence)
{
    RecordingLoader loader;
    loader.answer = DocumentSourceOutcome::unavailable(QStringLiteral("The worker's files are gone."));
    auto view = open(loader, {QStringLiteral("scans/invoice.pdf"), 3, std::nullopt});
    EXPECT_EQ(view->state(), DocumentSourceView::State::failed);
    EXPECT_EQ(view->areaText(), QStringLiteral("The worker's files are gone."));
    ASSERT_NE(view->subtitleLabel(), nullptr);
    // The subtitle names the file without its folder, although the loader is given the path.
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("invoice.pdf \u00b7 Page 3"));
    EXPECT_EQ(loader.calls.size(), 1);
}

TEST_F(DocumentSource, ThePageIsRingedWhereTheBoxIs)
{
    RecordingLoader loader;
    const DocumentSourcePage page = renderedPage();
    // 100 by 200 points at 200/72 pixels a point is 277.8 by 555.6, rounded to 278 by 556. The
    // numbers below depend on this size, so another one stops the test.
    ASSERT_EQ(page.pixelWidth, 278);
    ASSERT_EQ(page.pixelHeight, 556);
    loader.answer = DocumentSourceOutcome::page(page);
    // The red square, 10…50 points, is 28…139 pixels at 200/72 pixels a point.
    const BoundingBox square{28, 28, 139, 139};
    auto view = open(loader, {QStringLiteral("invoice.pdf"), 1, square}, QSize(320, 640));
    ASSERT_EQ(view->state(), DocumentSourceView::State::loaded);
    ASSERT_TRUE(view->pageDecodes());
    const QRectF drawn = view->pageRect();
    // Pixels of the view for each pixel of the page. The next check shows that the height uses the
    // same scale, so the page is not stretched.
    const double scale = drawn.width() / 278.0;
    EXPECT_NEAR(drawn.height() / 556.0, scale, 1e-9);
    const QRectF ring = view->highlightRect();
    EXPECT_NEAR(ring.left(), drawn.left() + 28 * scale, 1e-6);
    // The box is 139 - 28 = 111 page pixels wide, and the ring is scaled together with the page.
    EXPECT_NEAR(ring.width(), 111 * scale, 1e-6);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(view.get()), QStringLiteral("document-source-page"));

    // Corners in the wrong order are sorted, and a box past the edge is cut to the page: 200 to
    // 400 ends at 278, which leaves 78. A box with no width or wholly outside the page gives no
    // ring.
    const struct {
        BoundingBox box;
        QRectF expected;
    } boxes[] = {
        {{139, 139, 28, 28}, ring},                                                      // swapped
        {{200, 28, 400, 139}, QRectF(drawn.left() + 200 * scale, ring.top(), 78 * scale, ring.height())}, // past the edge
        {{28, 28, 28, 139}, QRectF()},                                                   // zero width
        {{500, 600, 700, 800}, QRectF()},                                                // off the page
    };
    for (const auto& c : boxes) {
        auto other = open(loader, {QStringLiteral("invoice.pdf"), 1, c.box}, QSize(320, 640));
        const QRectF got = other->highlightRect();
        // Whether there is a ring at all is compared first, because the edges of a null rectangle
        // mean nothing.
        EXPECT_EQ(got.isNull(), c.expected.isNull()) << c.box.displayText().toStdString();
        if (!c.expected.isNull()) {
            EXPECT_NEAR(got.left(), c.expected.left(), 1e-6);
            EXPECT_NEAR(got.right(), c.expected.right(), 1e-6);
            EXPECT_NEAR(got.top(), c.expected.top(), 1e-6);
        }
    }
}

TEST_F(DocumentSource, PagesWithoutAreaOrThatDoNotDecode)
{
    RecordingLoader loader;
    DocumentSourcePage page = renderedPage();
    // Keeps the picture valid and spoils only the reported width, so the size alone causes what
    // follows.
    page.pixelWidth = 0;
    loader.answer = DocumentSourceOutcome::page(page);
    auto flat = open(loader, {QStringLiteral("invoice.pdf"), 1, BoundingBox{28, 28, 139, 139}});
    // With no shape to keep, the page takes the whole area less 16 pixels in each direction. A box
    // cannot be scaled to a page of zero width, so there is no ring.
    EXPECT_EQ(flat->pageRect().size(), QSizeF(flat->pageArea()->size()) - QSizeF(16, 16));
    EXPECT_TRUE(flat->highlightRect().isNull());

    loader.answer = DocumentSourceOutcome::page({QByteArray("not a picture at all"), 100, 100});
    auto broken = open(loader, {QStringLiteral("invoice.pdf"), 1, BoundingBox{1, 1, 50, 50}});
    // Loaded means that the loader delivered a page, not that its bytes are a picture. The
    // undecodable sentence stands in the page's place, and the field's name stays visible.
    EXPECT_EQ(broken->state(), DocumentSourceView::State::loaded);
    EXPECT_FALSE(broken->pageDecodes());
    EXPECT_EQ(broken->areaText(), DocumentSourceView::kUndecodable);
    EXPECT_EQ(broken->nameLabel()->text(), QStringLiteral("Total"));
    EXPECT_TRUE(broken->nameLabel()->isVisible());
    EXPECT_TRUE(broken->highlightRect().isNull());
    (void)quillmar::tests::renderAt(broken.get());
}

TEST_F(DocumentSource, ThePageAppearsWithTheSpringOrTheSharedAnimation)
{
    RecordingLoader loader;
    loader.answer = DocumentSourceOutcome::page(renderedPage());
    for (const bool reduce : {false, true}) {
        env.environment.setReduceMotion(reduce);
        auto view = open(loader, {QStringLiteral("invoice.pdf"), 1, std::nullopt});
        ASSERT_TRUE(view->pageAnimation());
        // The expected time comes from the same QMMotion function with the same flag, so retuning
        // the motion does not break this test.
        EXPECT_EQ(view->pageAnimation()->seconds, QMMotion::settle(reduce).seconds);
    }
}

// --- The approval card

TEST_F(DocumentReview, TheApprovalCardShowsADocumentDetailAsTheReview)
{
    // The environment gets only a pointer to this local, while the environment belongs to the
    // fixture and outlives it. That is why the pointer is cleared at the end of the test.
    DocumentApprovalDetail detail;
    env.environment.setApprovalDetailFactory(&detail);
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = worker;
    request.title = QStringLiteral("Approve the invoice");
    request.concern = QStringLiteral("Large amount");
    request.createdAt = kNow;
    // JSON with a schema and a record becomes a review, with a row for the one entry in the
    // record.
    request.detail = QStringLiteral(R"({"schema": "invoice@1", "record": {"total": 1250}, "confidence": {"total": 0.97}})");

    QStringList calls;
    ApprovalCard::Callbacks callbacks;
    callbacks.onDecision = [&calls](ApprovalCard::Verdict verdict) { calls << rawValue(verdict); };
    ApprovalCard card(env.environment, request, std::nullopt, callbacks);
    auto* review = qobject_cast<DocumentApprovalView*>(card.detailBody());
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->sourceWorkerID(), worker);
    EXPECT_EQ(review->rows().size(), 1);
    // The review takes the place of the command text; the two are not shown together.
    EXPECT_EQ(card.commandView(), nullptr);
    // The safety reviewer's concern is never hidden from the one who decides.
    ASSERT_NE(card.concernLabel(), nullptr);
    EXPECT_EQ(card.concernLabel()->accessibleName(), QStringLiteral("Safety check: Large amount"));
    card.approveButton()->click();
    card.approveButton()->click();
    card.decide(ApprovalCard::Verdict::reject);
    // Three attempts leave one entry: the first decision stands, and neither a second click nor a
    // later reject reaches the callback.
    EXPECT_EQ(calls, QStringList{QStringLiteral("approve")});

    // This detail is not a document, so the same factory yields no body and the card shows the
    // text as a command. The concern has to remain in this form as well.
    request.detail = QStringLiteral("rm -rf build");
    ApprovalCard plain(env.environment, request, std::nullopt, callbacks);
    EXPECT_EQ(plain.detailBody(), nullptr);
    ASSERT_NE(plain.commandView(), nullptr);
    EXPECT_EQ(plain.commandView()->toPlainText(), QStringLiteral("rm -rf build"));
    ASSERT_NE(plain.concernLabel(), nullptr);
    // Must come before the test returns, or the environment would keep a pointer to a destroyed
    // factory.
    env.environment.setApprovalDetailFactory(nullptr);
}

} // namespace
} // namespace quillmar::ui::tests
