// Symbol names against their tables, the shipped icons behind them, and file glyphs.

#include "QuillmarUI/Platform/PlatformLogging.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMFileGlyph.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "models/AutomationRules/AutomationSourceDescriptor.h"
#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/Integration.h"
#include "models/Catalog/MCPRegistry.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Jobs/JobCapabilityRegistry.h"
#include "models/Runtime/CloudCatalog.h"
#include "models/Sessions/SessionPresentation.h"
#include "models/Skills/SkillCategory.h"
#include "models/Solutions/SolutionCatalog.h"

#include "LogCapture.h"
#include "ViewHarness.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

// Follows symbol names from the tables that hand them out to the pixels they end up as. Status,
// risk, event and file glyph tables are compared with literal names; then the names gathered from
// constants, tables and built-in catalogues must all be mapped, and every mapped name must render
// in the requested tint. Together these two steps tie a gathered name to an icon that really
// draws. The remaining tests cover unknown names and unusable SVG files, and compare a strip of
// icons with stored images in light and dark.
TEST(QMSymbols, StatusRiskAndEvent)
{
    // The two waiting states share the hourglass on purpose of this table, so a symbol alone does
    // not identify a status.
    const std::pair<WorkerStatus, const char*> statuses[] = {
        {WorkerStatus::idle, "moon.zzz.fill"},
        {WorkerStatus::working, "gearshape.2.fill"},
        {WorkerStatus::searching, "magnifyingglass"},
        {WorkerStatus::deploying, "shippingbox.fill"},
        {WorkerStatus::reviewing, "checklist"},
        {WorkerStatus::waitingApproval, "hourglass"},
        {WorkerStatus::waitingClarification, "hourglass"},
        {WorkerStatus::paused, "pause.circle.fill"},
        {WorkerStatus::offline, "bolt.slash.fill"},
        {WorkerStatus::error, "exclamationmark.triangle.fill"},
    };
    for (const auto& [status, symbol] : statuses)
        EXPECT_EQ(QMSymbols::status(status), QLatin1String(symbol)) << symbol;

    EXPECT_EQ(QMSymbols::risk(RiskLevel::safe), QStringLiteral("shield.fill"));
    EXPECT_EQ(QMSymbols::risk(RiskLevel::caution), QStringLiteral("shield.lefthalf.filled"));
    EXPECT_EQ(QMSymbols::risk(RiskLevel::critical), QStringLiteral("exclamationmark.shield.fill"));

    // For finished tasks and finished tools the symbol depends on the payload as well as the kind.
    // A ToolFinished built with no arguments gets the failure symbol, while the one made with true
    // gets the seal.
    const std::pair<WorkerEventKind, const char*> events[] = {
        {WorkerEventKind::startedTask(QStringLiteral("t")), "play.circle.fill"},
        {WorkerEventKind::finishedTask(false), "xmark.octagon.fill"},
        {WorkerEventKind::finishedTask(true), "checkmark.circle.fill"},
        {WorkerEventKind::needsApproval(QUuid()), "hand.raised.fill"},
        {WorkerEventKind::needsClarification(QStringLiteral("q")), "questionmark.bubble.fill"},
        {WorkerEventKind::searching(), "magnifyingglass.circle"},
        {WorkerEventKind{WorkerEventKind::Deploying{}}, "shippingbox.fill"},
        {WorkerEventKind{WorkerEventKind::ReviewProgress{}}, "eye"},
        {WorkerEventKind{WorkerEventKind::ReviewComplete{}}, "eye.circle.fill"},
        {WorkerEventKind{WorkerEventKind::ScreenshotAvailable{}}, "photo.on.rectangle"},
        {WorkerEventKind{WorkerEventKind::Progress{}}, "chart.bar.fill"},
        {WorkerEventKind{WorkerEventKind::Error{}}, "exclamationmark.triangle.fill"},
        {WorkerEventKind{WorkerEventKind::Unknown{}}, "questionmark.circle"},
        {WorkerEventKind{WorkerEventKind::ToolInvoked{}}, "wrench.and.screwdriver.fill"},
        {WorkerEventKind::toolFinished(QStringLiteral("t"), std::nullopt, true, std::nullopt), "checkmark.seal"},
        {WorkerEventKind{WorkerEventKind::ToolFinished{}}, "xmark.octagon.fill"},
        {WorkerEventKind{WorkerEventKind::UsageUpdated{}}, "dollarsign.circle"},
        {WorkerEventKind{WorkerEventKind::ContextChanged{}}, "chart.pie"},
        {WorkerEventKind{WorkerEventKind::SessionUpdated{}}, "clock.arrow.circlepath"},
        {WorkerEventKind::paused(), "pause.circle"},
        {WorkerEventKind::resumed(), "play.circle"},
        {WorkerEventKind{WorkerEventKind::Idle{}}, "moon.zzz.fill"},
    };
    for (const auto& [kind, symbol] : events)
        EXPECT_EQ(QMSymbols::event(kind), QLatin1String(symbol)) << symbol;
}

TEST(QMFileGlyph, ByTheLastExtensionLowerCased)
{
    // Only the part after the last dot of the file name counts, so archive.tar.gz is judged by gz.
    // A dot in a folder name, as in a.b/README, is no extension, and a trailing dot leaves an
    // empty one; both give the plain document. Dockerfile has no extension either, whereas
    // build.dockerfile does and gets the terminal.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/a/Report.PDF", "doc.richtext"},
        {"archive.tar.gz", "archivebox"},
        {"Dockerfile", "doc"},
        {"build.dockerfile", "terminal"},
        {"noextension", "doc"},
        {"a.b/README", "doc"},
        {"model.pb", "brain"},
        {"api.proto", "chevron.left.forwardslash.chevron.right"},
        {"slides.key", "rectangle.on.rectangle"},
        {"server.pem", "key.horizontal"},
        {"notes.unknownext", "doc"},
        {"trailing.", "doc"},
    };
    for (const auto& [path, symbol] : cases)
        EXPECT_EQ(QMFileGlyph::symbol(QString::fromUtf8(path)), QLatin1String(symbol)) << path;
}

// Every name a table of the design system, the menu bar and the window shell hands out.
QStringList namesInUse()
{
    // Names used in several places are repeated here under each of them; the duplicates are
    // dropped further down. A literal in this list is not tied to the code that draws it, so a new
    // fixed name has to be added by hand.
    QStringList names = {
        // The fixed names.
        QMSymbols::hexagon, QMSymbols::pair, QMSymbols::Tab::home, QMSymbols::Tab::crew, QMSymbols::Tab::schedule,
        QMSymbols::Tab::chat, QMSymbols::Tab::settings, QMSymbols::Machine::desktop, QMSymbols::Machine::laptop,
        QMSymbols::Machine::server, QMSymbols::Voice::waveform, QMSymbols::Voice::microphone,
        QStringLiteral("circle.lefthalf.filled"),
        // The menu bar, its window and the window shell: panels, verbs, rail, help and buttons.
        QStringLiteral("macwindow"), QStringLiteral("power"), QStringLiteral("doc.on.doc"),
        QStringLiteral("iphone"), QStringLiteral("link"), QStringLiteral("checkmark"),
        QStringLiteral("checkmark.seal.fill"), QStringLiteral("house"), QStringLiteral("square.stack.3d.up"),
        QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("calendar"),
        QStringLiteral("tray.and.arrow.down"), QStringLiteral("person.3.fill"), QStringLiteral("apple.terminal"),
        QStringLiteral("cpu"), QStringLiteral("desktopcomputer"), QStringLiteral("shippingbox"),
        QStringLiteral("checkmark.shield"), QStringLiteral("lock.shield"), QStringLiteral("questionmark.circle"),
        QStringLiteral("gearshape"), QStringLiteral("plus.bubble"), QStringLiteral("play.circle"),
        QStringLiteral("cube.transparent"), QStringLiteral("clock.arrow.circlepath"), QStringLiteral("xmark"),
        QStringLiteral("xmark.circle.fill"), QStringLiteral("sidebar.left"), QStringLiteral("sidebar.trailing"),
        QStringLiteral("plus"), QStringLiteral("magnifyingglass"), QStringLiteral("person.fill"),
        QStringLiteral("arrow.up.circle.fill"), QStringLiteral("lock.fill"), QStringLiteral("hand.raised.fill"),
        QStringLiteral("chevron.right"), QStringLiteral("figure.walk"),
        QStringLiteral("exclamationmark.triangle.fill"),
        // Worker components: backend chip, folder header, avatar characters, stats items.
        QStringLiteral("cube.transparent"), QStringLiteral("sparkle"), QStringLiteral("person.crop.circle"),
        QStringLiteral("dollarsign.circle"),
        // The approval card.
        QStringLiteral("infinity"), QStringLiteral("pause.circle"), QStringLiteral("xmark"),
        // The approval deck, tray row and batch bar.
        QStringLiteral("checkmark.circle"), QStringLiteral("hourglass"), QStringLiteral("rectangle.stack"),
        QStringLiteral("xmark.shield.fill"),
        // The artifact views: document review and source page, knowledge kinds, screenshots.
        QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("doc"), QStringLiteral("book.pages"),
        QStringLiteral("viewfinder"), QStringLiteral("doc.text.image"), QStringLiteral("doc.badge.ellipsis"),
        QStringLiteral("target"), QStringLiteral("signpost.right.fill"), QStringLiteral("checkmark.shield.fill"),
        QStringLiteral("note.text"), QStringLiteral("camera"), QStringLiteral("photo.badge.exclamationmark"),
    };
    // Walking the enum's cases keeps this in step with the enum, unlike the hand-written lists of
    // risk levels and integration categories below.
    for (const WorkerStatus status : allCases<WorkerStatus>())
        names.append(QMSymbols::status(status));
    // Listed by hand, so a new risk level must be added here to be covered.
    for (const RiskLevel level : {RiskLevel::safe, RiskLevel::caution, RiskLevel::critical})
        names.append(QMSymbols::risk(level));
    // Every worker event kind, by case.
    [&names]<std::size_t... I>(std::index_sequence<I...>) {
        (names.append(QMSymbols::event(WorkerEventKind{std::variant_alternative_t<I, WorkerEventKind::Value>{}})), ...);
    }(std::make_index_sequence<std::variant_size_v<WorkerEventKind::Value>>{});
    // The built-in catalogues, whose entries name the symbols their cards and rows draw.
    for (const Solution& solution : SolutionCatalog::all()) {
        names.append(solution.symbol);
        for (const SolutionJob& job : solution.jobs)
            names.append(job.symbol);
        // The bot and its list of styles are both optional, and the order of the two tests
        // matters: the styles are looked at only once the bot is known to exist.
        if (solution.bot && solution.bot->styles) {
            for (const BotStyle& style : *solution.bot->styles) {
                // A style may come without a symbol of its own, and then adds nothing.
                if (style.symbol)
                    names.append(*style.symbol);
            }
        }
    }
    for (const SolutionIndustry& industry : SolutionCatalog::industries())
        names.append(industry.symbol);
    for (const SolutionOperation& operation : SolutionCatalog::operations())
        names.append(operation.symbol);
    for (const SkillCategory::Shelf& shelf : SkillCategory::knownShelves())
        names.append(shelf.symbol);
    // The shelf for everything else is fetched on its own, in addition to the known shelves.
    names.append(SkillCategory::other().symbol);
    for (const AutomationSourceDescriptor& source : AutomationSourceDescriptor::builtInSources())
        names.append(source.symbol);
    for (const MCPServer& server : MCPRegistry::servers())
        names.append(server.symbol);
    for (const CloudProviderInfo& provider : CloudCatalog::providers())
        names.append(provider.symbol);
    for (const AgentOption& option : AgentCatalog::allOptions())
        names.append(option.symbol);
    for (const JobCapabilityInfo& capability : JobCapabilityRegistry::all())
        names.append(capability.symbol);
    for (const ModelCategory category : allCases<ModelCategory>())
        names.append(symbolName(category));
    // Also written out by hand, so a category added to the enum is covered only once it is named
    // here.
    for (const IntegrationCategory category :
         {IntegrationCategory::auth, IntegrationCategory::database, IntegrationCategory::cloud,
          IntegrationCategory::email, IntegrationCategory::payments, IntegrationCategory::ai,
          IntegrationCategory::storage, IntegrationCategory::search, IntegrationCategory::dataSources,
          IntegrationCategory::analytics, IntegrationCategory::comms})
        names.append(integration_category::symbol(category));
    // This loop and the two after it call overloads of one function, chosen by the enum's type, so
    // each has its own table to be checked.
    for (const SessionActivity activity : allCases<SessionActivity>())
        names.append(SessionPresentation::symbol(activity));
    for (const SessionStepStatus status : allCases<SessionStepStatus>())
        names.append(SessionPresentation::symbol(status));
    for (const WorkTaskStatus status : allCases<WorkTaskStatus>())
        names.append(SessionPresentation::symbol(status));
    // A catalogue entry may have an empty symbol, which is no name to look up. This removes every
    // such entry, as a null QString equals an empty one.
    names.removeAll(QString());
    names.removeDuplicates();
    // The glyphs are asked for through made-up file names such as f.png, the same way as for a
    // real path. They are added after the duplicates were removed, so a glyph shared by several
    // extensions can appear more than once; that only repeats a lookup.
    for (const char* extension : {"png", "svg", "mp4", "mp3", "pdf", "md", "txt", "docx", "epub", "csv", "parquet",
                                  "key", "ipynb", "json", "yaml", "html", "sql", "gguf", "zip", "iso", "stl", "psd",
                                  "ttf", "pem", "sh", "cpp", "none"})
        names.append(QMFileGlyph::symbol(QStringLiteral("f.") + QLatin1String(extension)));
    return names;
}

TEST(QMSymbols, EveryNameInUseIsMapped)
{
    // The list of names and the single lookup are separate ways into the mapping, and both have to
    // know the name. A name missing from either is printed, and the loop goes on to report the
    // others.
    const QStringList mapped = QMSymbols::names();
    for (const QString& name : namesInUse())
        EXPECT_TRUE(mapped.contains(name) && QMSymbols::has(name)) << name.toStdString();
}

// Every painted pixel of an icon is the tint; only its coverage varies.
void expectTinted(const QImage& image, const QColor& tint)
{
    // Premultiplied pixels hold each channel scaled by the coverage: a red of 214 at half coverage
    // is stored as about 107. Converting to straight ARGB undoes that, so the channels can be
    // compared with the tint directly.
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < straight.height(); ++y) {
        for (int x = 0; x < straight.width(); ++x) {
            const QRgb pixel = straight.pixel(x, y);
            // Undoing the scaling magnifies rounding as coverage falls: at alpha 10 one stored
            // step is worth about 25 levels, at alpha 128 about 2. Fainter edge pixels are
            // therefore left out, and the rest get a tolerance of 2.
            if (qAlpha(pixel) < 128)
                continue;
            ++painted;
            // The first wrong channel returns from this helper, which avoids a message for each
            // pixel. It does not stop the calling test, which goes on to the next scale or icon.
            ASSERT_LE(std::abs(qRed(pixel) - tint.red()), 2);
            ASSERT_LE(std::abs(qGreen(pixel) - tint.green()), 2);
            ASSERT_LE(std::abs(qBlue(pixel) - tint.blue()), 2);
        }
    }
    // A fully transparent image would pass the loop without one comparison, so at least one pixel
    // must have been counted.
    EXPECT_GT(painted, 0);
}

TEST(QMSymbols, EveryMappedIconRendersInItsTint)
{
    // Three clearly different channels, so that swapping any two of them would show up as a wrong
    // colour.
    const QColor tint(214, 93, 177);
    for (const QString& name : QMSymbols::names()) {
        // Failures inside the helper carry the helper's own line, so the trace is what tells which
        // icon they belong to.
        SCOPED_TRACE(name.toStdString());
        for (const qreal dpr : {1.0, 2.0}) {
            const QPixmap pixmap = QMSymbols::pixmap(name, tint, 16, dpr);
            // The size asked for is logical: 16 at a ratio of 2 gives 32 by 32 real pixels, while
            // the size independent of the device stays 16 by 16.
            EXPECT_EQ(pixmap.size(), QSize(16, 16) * dpr);
            EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(16, 16));
            expectTinted(pixmap.toImage(), tint);
        }
    }
}

TEST(QMSymbols, UnknownOrBrokenGivesTheFallbackAndOneLogLine)
{
    const QColor tint(Qt::black);
    // Rendered before the log capture starts, so that nothing it might log is counted below.
    const QImage fallback = QMSymbols::pixmap(QMSymbols::fallback, tint, 16).toImage();
    quillmar::tests::LogCapture log(lcDesign().categoryName());
    EXPECT_FALSE(QMSymbols::has(QStringLiteral("no.such.symbol")));
    EXPECT_EQ(QMSymbols::pixmap(QStringLiteral("no.such.symbol"), tint, 16).toImage(), fallback);
    // Asking again for the same unknown name gives the same image but no further log line. The
    // count below covers the lookup and both renderings together.
    EXPECT_EQ(QMSymbols::pixmap(QStringLiteral("no.such.symbol"), tint, 16).toImage(), fallback);
    EXPECT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();

    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.svg"));
    const QString empty = folder.filePath(QStringLiteral("empty.svg"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    // Cut off inside an attribute, so this is not well-formed XML.
    brokenFile.write("<svg><path d=");
    // Closing writes out the buffered bytes, so the renderer reads the full content from disk.
    brokenFile.close();
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::WriteOnly));
    // Well-formed, but with nothing to draw. It has to be refused just like the broken file, or an
    // icon would silently come out blank.
    emptyFile.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"></svg>)");
    emptyFile.close();
    EXPECT_FALSE(QMSymbols::render(broken, tint, 16, 1));
    EXPECT_FALSE(QMSymbols::render(empty, tint, 16, 1));
    EXPECT_FALSE(QMSymbols::render(folder.filePath(QStringLiteral("absent.svg")), tint, 16, 1));
}

TEST(QMSymbols, Golden)
{
    // The order sets each icon's column and the count sets the strip's width, so changing either
    // calls for new stored images.
    const QStringList names = {
        QStringLiteral("house.fill"),      QStringLiteral("person.3.fill"),
        QStringLiteral("gearshape.fill"),  QStringLiteral("hourglass"),
        QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("shield.lefthalf.filled"),
        QStringLiteral("hand.raised.fill"), QStringLiteral("chart.pie"),
        QStringLiteral("brain"),           QStringLiteral("cpu"),
        QStringLiteral("circle.lefthalf.filled"), QStringLiteral("xmark"),
    };
    for (const bool dark : {false, true}) {
        const qreal dpr = 2;
        // Twelve names give 24 * 12 + 4 = 292 by 24 logical units, or 584 by 48 pixels at a ratio
        // of 2.
        QImage strip(QSize(24 * int(names.size()) + 4, 24) * dpr, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is opened, so that the positions below are logical units and not
        // pixels.
        strip.setDevicePixelRatio(dpr);
        strip.fill(QMColor::paper.resolve(QMPalette::standard, dark));
        QPainter painter(&strip);
        // Ink and paper are resolved for the same appearance, so the dark strip has its own pair
        // of colours.
        const QColor ink = QMColor::ink.resolve(QMPalette::standard, dark);
        // Each icon takes a cell of 24 units: 16 for itself and 8 of gap. The last one, at index
        // 11, starts at 4 + 24 * 11 = 268 and ends at 284, inside the 292 available.
        for (qsizetype i = 0; i < names.size(); ++i)
            painter.drawPixmap(QPointF(4 + 24 * qreal(i), 4), QMSymbols::pixmap(names[i], ink, 16, dpr));
        // Painting is finished before the image is handed over for comparison.
        painter.end();
        quillmar::tests::expectMatchesGolden(strip, dark ? QStringLiteral("symbols-dark@2x")
                                                         : QStringLiteral("symbols-light@2x"));
    }
}

} // namespace
} // namespace quillmar::ui::tests
