// The worker presentation components: event row, backend chip, context meter, status badge,
// folder header and tree connectors.

#include "QuillmarUI/Components/NumericRoll.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/BackendChip.h"
#include "QuillmarUI/Workers/ContextMeter.h"
#include "QuillmarUI/Workers/EventRow.h"
#include "QuillmarUI/Workers/QMFolderHeader.h"
#include "QuillmarUI/Workers/WorkerStatusBadge.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectIdle;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// A white or dark card behind the pieces of a golden, in the palette in force.
QWidget* goldenColumn(QWidget* owner)
{
    // A QWidget does not paint its palette's Window colour by itself as a child or in a render;
    // with this flag it fills its area before the children draw.
    owner->setAutoFillBackground(true);
    QPalette background = owner->palette();
    // The colour is resolved once, here, so the palette must already be in force when this is
    // called; a later switch would leave the old card colour behind.
    background.setColor(QPalette::Window, QMColor::paper.resolve());
    owner->setPalette(background);
    // Passing the owner to the constructor installs the layout on it, which is how Goldens can
    // fetch it again through layout().
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    return owner;
}

// Takes the whole UUID text, not just a prefix. Text that does not parse gives an id around a null
// QUuid.
WorkerID workerStarting(const char* hex)
{
    return WorkerID(QUuid::fromString(QLatin1String(hex)));
}

// Ages count back from kNow, the time at which Env's clock starts, so an event of age 90 reads "1m
// ago" until a test advances that clock. The default worker starts with bytes 1a 2b, hence the tag
// "Worker 1A2B" in the expectations below.
WorkerEvent eventOf(WorkerEventKind kind, double ageSeconds,
                    WorkerID worker = workerStarting("1a2b3c4d-0000-4000-8000-000000000001"))
{
    WorkerEvent event;
    event.id = QUuid::createUuid();
    event.workerID = worker;
    event.kind = std::move(kind);
    event.timestamp = kNow.addingSeconds(-ageSeconds);
    return event;
}

// --- Event row

TEST(EventRow, SpokenLabelTagAndColours)
{
    // Declared before the rows, so it is destroyed after them; they are built on its environment
    // and read its clock.
    Env env;
    const WorkerEvent approval = eventOf(WorkerEventKind::needsApproval(QUuid::createUuid()), 90);
    EventRow tagged(env.environment, approval, true, QMDensity::regular);
    // The spoken order is title, worker, age. The age is cut to whole units: 90 s is one minute,
    // not two.
    EXPECT_EQ(spoken(&tagged), QStringLiteral("Needs approval, Worker 1A2B, 1m ago"));
    EXPECT_EQ(tagged.symbolColour(), QMColor::caution.resolve());

    // With the tag turned off the worker is left out of the spoken label as well, although the
    // event still carries its id.
    EventRow plain(env.environment, eventOf(WorkerEventKind::startedTask(QStringLiteral("Lint")), 90), false,
                   QMDensity::compact);
    EXPECT_EQ(spoken(&plain), QStringLiteral("Started Lint, 1m ago"));
    EXPECT_EQ(plain.symbolColour(), QMColor::inkSecondary.resolve());

    // The age is read on the clock whenever the row is spoken or drawn.
    env.clock.advanceSeconds(3600);
    // 90 + 3600 = 3690 s, shown as one hour with the remaining 90 s dropped. Nothing was set on
    // the row in between.
    EXPECT_EQ(plain.ageText(), QStringLiteral("1h"));

    // Ids sharing their first two bytes share their tint; the tag takes the worker's tint.
    EXPECT_EQ(QMColor::workerTint(QUuid::fromString(QLatin1String("1a2b0000-0000-4000-8000-000000000000"))),
              QMColor::workerTint(approval.workerID.rawValue()));
    // The tag is the first two bytes of the id as four capital hex digits; the following 01 is
    // left out.
    EXPECT_EQ(EventRow::workerTag(workerStarting("abcdef01-0000-4000-8000-000000000000")),
              QStringLiteral("Worker ABCD"));

    // Named, the tag is the worker's name on one line; a blank name keeps the short tag.
    tagged.setWorkerName(QStringLiteral("Zedaz\nOkafor"));
    // The line break inside the name turns into a space, so a name cannot make the tag taller than
    // one line.
    EXPECT_EQ(tagged.workerText(), QStringLiteral("Zedaz Okafor"));
    EXPECT_EQ(spoken(&tagged), QStringLiteral("Needs approval, Zedaz Okafor, 1h ago"));
    tagged.setWorkerName(QStringLiteral(" \t"));
    EXPECT_EQ(spoken(&tagged), QStringLiteral("Needs approval, Worker 1A2B, 1h ago"));
}

TEST(EventRow, LongTitleIsCutAtTheDensityLineLimit)
{
    Env env;
    QString longTitle;
    // Sixty words need far more than three lines at a width of 260, so both densities have to cut.
    for (int i = 0; i < 60; ++i)
        longTitle += QStringLiteral("word%1 ").arg(i);
    // Peer text with a line break and a tab: drawn as spaces, one paragraph.
    longTitle.prepend(QStringLiteral("first\nsecond\t"));
    for (const auto& [density, lines] : {std::pair{QMDensity::compact, 2}, std::pair{QMDensity::regular, 3}}) {
        EventRow row(env.environment, eventOf(WorkerEventKind::error(longTitle), 10), false, density);
        // The width is passed in, so the lines can be asked for without showing or resizing the
        // row.
        const QStringList shown = row.titleLines(260);
        // An ASSERT rather than an EXPECT, because first() and last() below must not be called on
        // an empty list.
        ASSERT_EQ(shown.size(), lines);
        EXPECT_TRUE(shown.first().startsWith(QStringLiteral("first second word0")));
        EXPECT_TRUE(shown.last().endsWith(u'…')) << shown.last().toStdString();
        EventRow brief(env.environment, eventOf(WorkerEventKind::error(QStringLiteral("short")), 10), false, density);
        // The two rows differ in nothing but the title, so the extra height must come from the
        // added lines. A height that ignored them would make a list clip the text.
        EXPECT_GT(row.heightForWidth(260), brief.heightForWidth(260));
    }
    // A megabyte of title is laid out from its first few thousand characters.
    EventRow huge(env.environment, eventOf(WorkerEventKind::error(QString(1 << 20, u'x')), 10), false,
                  QMDensity::regular);
    // The title is one unbroken run of 1,048,576 letters, so filling three lines also requires
    // breaks inside a word.
    EXPECT_EQ(huge.titleLines(300).size(), 3);
    // The limit covers the complete spoken label, age included, so assistive technology is not
    // handed the megabyte either.
    EXPECT_LE(spoken(&huge).size(), 4200);
}

// --- Backend chip

TEST(BackendChip, Kinds)
{
    using Type = BackendChip::Kind::Type;
    struct Row {
        // No value and a blank value both fall through to the provider: external gives the SDK
        // chip, and otherwise there is no chip at all.
        std::optional<QString> backend;
        AgentProvider provider;
        const char* label;
        const char* spoken;
        const char* symbol;
        Type type;
    };
    // The sandbox form must match exactly: one leading space turns it into an ordinary backend,
    // which is then trimmed. Otherwise the text is split at the colon into server and model, and a
    // tail such as " @ local-server" is dropped. Known servers are recognised in any case and get
    // their display name, while others keep their own spelling. Text that does not split cleanly,
    // such as a URL, a server with a space in it or an empty model, is shown whole.
    const Row rows[] = {
        {QStringLiteral("sandbox:local"), AgentProvider::claudeCode, "Sandboxed · local", "Sandboxed local container",
         "cube.transparent", Type::sandboxed},
        {QStringLiteral(" sandbox:local"), AgentProvider::claudeCode, "sandbox · local", "Backend: local on sandbox",
         "cpu", Type::backend},
        {QStringLiteral("docker:local"), AgentProvider::claudeCode, "Docker · local", "Backend: local on Docker", "cpu",
         Type::backend},
        {QStringLiteral("ollama:llama3.1 @ local-server"), AgentProvider::claudeCode, "Ollama · llama3.1",
         "Backend: llama3.1 on Ollama", "cpu", Type::backend},
        {QStringLiteral("LMSTUDIO:qwen"), AgentProvider::claudeCode, "LM Studio · qwen", "Backend: qwen on LM Studio",
         "cpu", Type::backend},
        {QStringLiteral("MyServer:model-x"), AgentProvider::claudeCode, "MyServer · model-x",
         "Backend: model-x on MyServer", "cpu", Type::backend},
        {QStringLiteral("https://h:1/v1"), AgentProvider::claudeCode, "https://h:1/v1", "Backend: https://h:1/v1", "cpu",
         Type::backend},
        {QStringLiteral("my server:m"), AgentProvider::claudeCode, "my server:m", "Backend: my server:m", "cpu",
         Type::backend},
        {QStringLiteral("ollama:"), AgentProvider::claudeCode, "ollama:", "Backend: ollama:", "cpu", Type::backend},
        {QStringLiteral(" @ x"), AgentProvider::claudeCode, "@ x", "Backend: @ x", "cpu", Type::backend},
        {QStringLiteral("  \n"), AgentProvider::external, "External SDK", "External SDK runtime", "shippingbox",
         Type::externalSDK},
        {std::nullopt, AgentProvider::external, "External SDK", "External SDK runtime", "shippingbox",
         Type::externalSDK},
        {std::nullopt, AgentProvider::claudeCode, "", "", "", Type::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.backend.value_or(QStringLiteral("(none)")).toStdString());
        Worker worker;
        worker.provider = row.provider;
        worker.setBackend(row.backend);
        // The kind is worked out once and the static functions turn it into text and symbol; the
        // widget built below from the same worker must speak the same words.
        const BackendChip::Kind kind = BackendChip::kind(worker);
        EXPECT_EQ(kind.type, row.type);
        EXPECT_EQ(BackendChip::label(kind), QString::fromUtf8(row.label));
        EXPECT_EQ(BackendChip::accessibilityLabel(kind), QString::fromUtf8(row.spoken));
        EXPECT_EQ(BackendChip::symbol(kind), QLatin1String(row.symbol));
        BackendChip chip(worker);
        EXPECT_EQ(spoken(&chip), QString::fromUtf8(row.spoken));
        // A chip with nothing to say reports an empty size, so it takes no room in a row.
        EXPECT_EQ(chip.sizeHint().isEmpty(), row.type == Type::none);
        // Sandboxed and external SDK chips share the accent for text and outline; an ordinary
        // backend uses secondary ink with a hairline.
        const bool accentLook = row.type == Type::sandboxed || row.type == Type::externalSDK;
        // The none kind draws nothing, so no colour is expected of it.
        if (row.type != Type::none) {
            EXPECT_EQ(BackendChip::foreground(kind), (accentLook ? QMColor::accent : QMColor::inkSecondary).resolve());
            EXPECT_EQ(BackendChip::stroke(kind), (accentLook ? QMColor::accent : QMColor::hairline).resolve());
        }
    }
}

TEST(BackendChip, ThisComputersBoxesNameTheEngineThatRunsThem)
{
    // An empty engine name falls back to the default label, and spaces or a line break around the
    // backend do not hide that it is this computer's box. The docker:qwen row keeps its lower-case
    // server: the capitalised name belongs to the local box alone.
    const struct {
        const char* backend;
        const char* engine;
        const char* label;
        const char* spoken;
    } rows[] = {
        {"docker:local", "Podman", "Podman · local", "Backend: local on Podman"},
        {"  docker:local\n", "Podman", "Podman · local", "Backend: local on Podman"},
        {"docker:local", "Docker", "Docker · local", "Backend: local on Docker"},
        {"docker:local", "", "Docker · local", "Backend: local on Docker"},
        // Only this computer's box is the engine's: another server or model keeps its own name.
        {"docker:qwen", "Podman", "docker · qwen", "Backend: qwen on docker"},
        {"ollama:local", "Podman", "Ollama · local", "Backend: local on Ollama"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.backend) + " / " + row.engine);
        Worker worker;
        worker.setBackend(QString::fromUtf8(row.backend));
        // The engine reaches the kind by two routes, as an argument here and through
        // setLocalEngine on the widget, and both must agree.
        const BackendChip::Kind kind = BackendChip::kind(worker, QString::fromUtf8(row.engine));
        EXPECT_EQ(BackendChip::label(kind), QString::fromUtf8(row.label));
        BackendChip chip(worker);
        chip.setLocalEngine(QString::fromUtf8(row.engine));
        EXPECT_EQ(chip.currentKind(), kind);
        EXPECT_EQ(spoken(&chip), QString::fromUtf8(row.spoken));
        // A later change of the worker keeps the engine.
        chip.setWorker(worker);
        EXPECT_EQ(chip.currentKind(), kind);
    }
}

TEST(BackendChip, PeerTextIsOneLineCutAtTheTail)
{
    Worker worker;
    // The tags must appear as typed, not as bold text, and the line break as a space. The tail of
    // 1,048,576 letters makes any work done on the full text noticeable.
    worker.setBackend(QStringLiteral("ollama:<b>big</b>\nmodel ") + QString(1 << 20, u'm'));
    BackendChip chip(worker);
    // shownLabel() takes no width, so the chip is first given a size, one far too narrow for this
    // text.
    chip.resize(300, chip.sizeHint().height());
    const QString shown = chip.shownLabel();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Ollama · <b>big</b> model"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u'…'));
    // Even at one pixel a letter the full text would be over a million wide, so a hint below
    // 100000 shows that the text was shortened before it was measured.
    EXPECT_LT(chip.sizeHint().width(), 100000) << "only the first characters are measured";
}

// --- Context meter

TEST(ContextMeter, Fractions)
{
    struct Row {
        std::optional<double> fraction;
        // A null fill marks the rows whose fraction is unknown and therefore have no bar fill to
        // check.
        const QMColorToken* fill;
        const char* label;
        const char* value;
    };
    // The colour follows the fraction itself and not the rounded label: 0.749 reads 75% but is
    // still positive, while 0.75 is caution; 0.899 reads 90% and stays caution until 0.9. Values
    // outside 0 to 1 are clamped, and NaN counts as unknown rather than as zero.
    const Row rows[] = {
        {std::nullopt, nullptr, "—", "Context usage unknown"},
        {std::numeric_limits<double>::quiet_NaN(), nullptr, "—", "Context usage unknown"},
        {-0.1, &QMColor::positive, "0%", "Context 0 percent"},
        {0.0, &QMColor::positive, "0%", "Context 0 percent"},
        {0.749, &QMColor::positive, "75%", "Context 75 percent"},
        {0.75, &QMColor::caution, "75%", "Context 75 percent"},
        {0.899, &QMColor::caution, "90%", "Context 90 percent"},
        {0.9, &QMColor::negative, "90%", "Context 90 percent"},
        {1.2, &QMColor::negative, "100%", "Context 100 percent"},
    };
    Env env;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ContextMeter meter(env.environment, row.fraction, true);
        meter.resize(100, 16);
        EXPECT_EQ(ContextMeter::labelText(row.fraction), QString::fromUtf8(row.label));
        // The name stays the same and the reading is spoken as the value, so a change of usage
        // does not rename the control.
        EXPECT_EQ(spoken(&meter), QStringLiteral("Context window"));
        EXPECT_EQ(spoken(&meter, QAccessible::Value), QLatin1String(row.value));
        const auto f = ContextMeter::clamped(row.fraction);
        // clamped() gives no value for both a missing fraction and NaN, so later steps need a
        // single test for unknown.
        EXPECT_EQ(f.has_value(), row.fill != nullptr);
        // Guards the two dereferences below; if just one of them were empty, the check above has
        // already failed.
        if (!f || !row.fill)
            continue;
        EXPECT_EQ(ContextMeter::fillColour(*f), *row.fill);
        // Even 0 % shows a dot as wide as the bar is high; above 1 fills the bar.
        EXPECT_DOUBLE_EQ(meter.currentFillWidth(), std::max(*f * meter.barRect().width(), ContextMeter::kBarHeight));
    }
    // Without the label the spoken text is the same.
    ContextMeter bare(env.environment, 0.5, false);
    EXPECT_EQ(spoken(&bare, QAccessible::Value), QStringLiteral("Context 50 percent"));
}

TEST(ContextMeter, BarKeepsItsMinimumAndAnimatesOnlyWhileShown)
{
    Env env;
    ContextMeter meter(env.environment, 0.2, true);
    // 20 is too narrow for the bar's minimum beside the label; the bar keeps its minimum rather
    // than shrinking towards nothing.
    meter.resize(20, 16);
    EXPECT_DOUBLE_EQ(meter.barRect().width(), ContextMeter::kMinimumBarWidth);

    meter.resize(200, 16);
    // Set while the meter has not been shown yet, so the new value has to be taken over at once.
    meter.setFraction(0.6);
    EXPECT_NE(meter.fillAnimation()->state(), QAbstractAnimation::Running) << "hidden: no animation";
    meter.show();
    // The same call on a visible meter starts the animation, which leaves it mid-way when hide()
    // comes.
    meter.setFraction(0.8);
    EXPECT_EQ(meter.fillAnimation()->state(), QAbstractAnimation::Running);
    meter.hide();
    EXPECT_NE(meter.fillAnimation()->state(), QAbstractAnimation::Running);
    // Hiding must finish the move and not just stop it: the fill stands at 0.8 of the bar, not at
    // some width between 0.6 and 0.8. Otherwise the meter would come back with a stale reading.
    EXPECT_DOUBLE_EQ(meter.currentFillWidth(), 0.8 * meter.barRect().width());
    expectIdle(&meter);

    // With reduced motion the meter is visible and its value changes, yet neither the bar nor the
    // rolling label may run; they are separate animations, so each is checked.
    env.environment.setReduceMotion(true);
    meter.show();
    meter.setFraction(0.3);
    EXPECT_NE(meter.fillAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_NE(meter.labelRoll()->animation()->state(), QAbstractAnimation::Running);
}

// --- Status badge

TEST(WorkerStatusBadge, StylesAndSpokenLabels)
{
    using Style = WorkerStatusBadge::Style;
    struct Row {
        WorkerStatus status;
        std::optional<double> progress;
        Style style;
        // An empty word or percent means that the style does not draw it; the spoken text is
        // expected regardless.
        std::optional<QString> word;
        std::optional<QString> percent;
        const char* spoken;
    };
    // Percentages are rounded, so 0.005 gives 1% and 0.004 gives 0%. Unlike the context meter, the
    // badge does not clamp: 1.5 reads 150% and -0.1 reads -10%. NaN is treated as no progress. The
    // dotOnly row draws neither word nor number but still speaks both, since its dot alone says
    // nothing to a screen reader.
    const Row rows[] = {
        {WorkerStatus::working, std::nullopt, Style::full, QStringLiteral("Working"), std::nullopt, "Working"},
        {WorkerStatus::working, 0.005, Style::full, QStringLiteral("Working"), QStringLiteral("1%"),
         "Working, 1 percent"},
        {WorkerStatus::reviewing, 0.004, Style::compact, std::nullopt, QStringLiteral("0%"), "Reviewing, 0 percent"},
        {WorkerStatus::waitingApproval, 0.5, Style::dotOnly, std::nullopt, std::nullopt,
         "Awaiting approval, 50 percent"},
        {WorkerStatus::paused, std::nullopt, Style::full, QStringLiteral("Paused"), std::nullopt, "Paused"},
        {WorkerStatus::error, 1.5, Style::compact, std::nullopt, QStringLiteral("150%"), "Error, 150 percent"},
        {WorkerStatus::idle, -0.1, Style::full, QStringLiteral("Idle"), QStringLiteral("-10%"), "Idle, -10 percent"},
        {WorkerStatus::working, std::numeric_limits<double>::quiet_NaN(), Style::compact, std::nullopt, std::nullopt,
         "Working"},
    };
    Env env;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spoken);
        WorkerStatusBadge badge(env.environment, row.status, row.progress, row.style);
        EXPECT_EQ(badge.shownWord(), row.word);
        EXPECT_EQ(badge.shownPercent(), row.percent);
        EXPECT_EQ(spoken(&badge), QLatin1String(row.spoken));
        // The dot takes its kind straight from the status, whichever style surrounds it.
        EXPECT_EQ(badge.dot()->kind(), StatusDot::Kind(row.status));
        EXPECT_TRUE(spoken(badge.dot()).isEmpty()) << "the dot is decoration";
    }
}

TEST(WorkerStatusBadge, PulsesOnlyWhenWaitingAndMotionIsOn)
{
    Env env;
    WorkerStatusBadge waiting(env.environment, WorkerStatus::waitingApproval, std::nullopt,
                              WorkerStatusBadge::Style::full);
    // The badge is shown before the pulse is checked, as motion is tied to being visible.
    waiting.show();
    EXPECT_TRUE(waiting.dot()->isPulsing());
    // The setting changes under a live badge, and the pulse has to stop without another call to
    // setStatus.
    env.environment.setReduceMotion(true);
    EXPECT_FALSE(waiting.dot()->isPulsing());
    expectIdle(&waiting);

    // A second environment, because reduced motion is now on in the first and would hide an
    // animation left running.
    Env still;
    WorkerStatusBadge working(still.environment, WorkerStatus::working, 0.4, WorkerStatusBadge::Style::full);
    working.show();
    // The step from 40 to 50 percent happens while the badge is visible and hide() follows at
    // once, so whatever the change started must be stopped by hiding.
    working.setStatus(WorkerStatus::working, 0.5);
    working.hide();
    expectIdle(&working);
}

// --- Folder header and connectors

TEST(QMFolderHeader, SpokenLabelHintAndActivation)
{
    struct Row {
        std::optional<QString> subtitle;
        std::optional<qint64> count;
        bool expanded;
        const char* label;
        const char* hint;
    };
    // The label runs title, count, subtitle. A count of 0 is spoken, unlike a missing one, and
    // just 1 takes the singular. The hint names what activation would do next, so a collapsed
    // folder says "Expands".
    const Row rows[] = {
        {std::nullopt, std::nullopt, false, "Builds", "Expands the folder"},
        {std::nullopt, 1, true, "Builds, 1 item", "Collapses the folder"},
        {QStringLiteral("Nightly"), 0, false, "Builds, 0 items, Nightly", "Expands the folder"},
        {std::nullopt, 12000, false, "Builds, 12000 items", "Expands the folder"},
    };
    for (const Row& row : rows) {
        QMFolderHeader header(QStringLiteral("Builds"), row.subtitle, row.count, QMColor::accent.resolve(),
                              QStringLiteral("cube"), row.expanded);
        EXPECT_EQ(spoken(&header), QLatin1String(row.label));
        EXPECT_EQ(spoken(&header, QAccessible::Description), QLatin1String(row.hint));
    }
    QMFolderHeader header(QStringLiteral("Builds"), std::nullopt, 12000, QMColor::accent.resolve(),
                          QStringLiteral("cube"), false);
    // Large counts are written without a thousands separator, both drawn and spoken.
    EXPECT_EQ(header.countText(), QStringLiteral("12000"));
    // 44 is the least height accepted for the row, so that it stays easy to hit.
    EXPECT_GE(header.sizeHint().height(), 44);
    header.resize(300, 44);
    header.show();
    expectAccessibleControls(&header);
    // The spy has to exist before the click and the key press, since it records only signals sent
    // after it is connected.
    QSignalSpy activated(&header, &QMFolderHeader::activated);
    // Anywhere in the row, gaps included.
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(290, 40));
    header.setFocus();
    QTest::keyClick(&header, Qt::Key_Space);
    // One activation from the click near the bottom right corner of the 300 × 44 row and one from
    // the space key.
    EXPECT_EQ(activated.count(), 2);
    header.setExpanded(true);
    // The hint follows the new state on the same widget, without building the header again.
    EXPECT_EQ(spoken(&header, QAccessible::Description), QStringLiteral("Collapses the folder"));
}

TEST(TreeConnector, GeometryByPixels)
{
    // Pins the palette so that the connector's ink does not depend on what an earlier test left in
    // force.
    PaletteGuard palette(QMPalette::standard, false);
    // Spine at 20 × 0.46 = 9.2, elbow from there to 18, the row's content from 20.
    const auto painted = [](bool isLast, bool elbow) {
        auto* content = new QWidget;
        content->setFixedHeight(40);
        TreeConnector connector(content, isLast, elbow, 20);
        connector.resize(120, 40);
        // A format with an alpha channel lets a drawn pixel be told from the empty background
        // without knowing the line's colour.
        QImage image = renderAt(&connector).convertToFormat(QImage::Format_ARGB32);
        // Checked inside the lambda, while the connector that places the content is still alive;
        // the row must start exactly at the indent.
        EXPECT_EQ(content->geometry().left(), 20);
        return image;
    };
    // Any opacity counts as ink. The spine at 9.2 falls between whole pixels, so column 9 may be
    // only partly covered.
    const auto ink = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 0; };

    // A child with siblings below it: the spine runs through the full height, at y 2 and y 37, so
    // that stacked rows join up, and the elbow leaves it at half of 40.
    const QImage branch = painted(false, true);
    EXPECT_TRUE(ink(branch, 9, 2));
    EXPECT_TRUE(ink(branch, 9, 37));
    EXPECT_TRUE(ink(branch, 16, 20));
    EXPECT_FALSE(ink(branch, 19, 20)) << "the elbow stops 2 short of the row";
    EXPECT_FALSE(ink(branch, 4, 20));

    // Without an elbow the last child still ends its spine half-way: ink at y 5, none at y 30.
    const QImage lastSpine = painted(true, false);
    EXPECT_TRUE(ink(lastSpine, 9, 5));
    EXPECT_FALSE(ink(lastSpine, 9, 30)) << "the last child's spine stops at mid-height";
    EXPECT_FALSE(ink(lastSpine, 15, 20));

    // The same pixel at y 30 is inked here, so the shorter spine comes from the last-child flag
    // and not from the missing elbow.
    const QImage spine = painted(false, false);
    EXPECT_TRUE(ink(spine, 9, 30));
    EXPECT_FALSE(ink(spine, 15, 20));

    // The path holds two strokes of two points each. Elements 0 and 1 are the spine, from x 9.2
    // down to y 40 / 2 = 20 for a last child; elements 2 and 3 are the elbow, ending at 20 - 2 =
    // 18.
    const QPainterPath path = TreeConnector::shape(QRectF(0, 0, 20, 40), true, true, 9.2);
    EXPECT_EQ(path.elementAt(0).x, 9.2);
    EXPECT_EQ(path.elementAt(1).y, 20);
    EXPECT_EQ(path.elementAt(3).x, 18);
}

// --- Goldens

TEST(WorkerComponents, Goldens)
{
    for (const bool dark : {false, true}) {
        Env env;
        // Put in force before goldenColumn and the components are made, because colours are
        // resolved while they are built; it also outlives the column, which is declared after it.
        PaletteGuard palette(QMPalette::standard, dark);
        QWidget column;
        goldenColumn(&column);
        // The cast holds because goldenColumn has just installed a QVBoxLayout on this widget.
        auto* layout = static_cast<QVBoxLayout*>(column.layout());
        using Style = WorkerStatusBadge::Style;
        // Created without a parent: adding it to the column's layout hands it to the column, which
        // deletes it with its children at the end of each pass.
        auto* badges = new QWidget;
        auto* badgeRow = new QHBoxLayout(badges);
        badgeRow->setContentsMargins(0, 0, 0, 0);
        badgeRow->addWidget(new WorkerStatusBadge(env.environment, WorkerStatus::working, 0.42, Style::full));
        badgeRow->addWidget(new WorkerStatusBadge(env.environment, WorkerStatus::error, 1.5, Style::compact));
        badgeRow->addWidget(new WorkerStatusBadge(env.environment, WorkerStatus::paused, std::nullopt, Style::dotOnly));
        // The stretch takes the spare width, so the badges keep their natural size at the left
        // instead of spreading across 400 pixels.
        badgeRow->addStretch();
        layout->addWidget(badges);

        auto* chips = new QWidget;
        auto* chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        // The optional types are spelled out because the elements of a braced list in a range-for
        // must all have the same type. The three pairs give the sandboxed, external SDK and
        // ordinary backend looks.
        for (const auto& [backend, provider] :
             {std::pair{std::optional<QString>(QStringLiteral("sandbox:local")), AgentProvider::claudeCode},
              std::pair{std::optional<QString>(), AgentProvider::external},
              std::pair{std::optional<QString>(QStringLiteral("ollama:llama3.1")), AgentProvider::claudeCode}}) {
            Worker worker;
            worker.provider = provider;
            worker.setBackend(backend);
            chipRow->addWidget(new BackendChip(worker));
        }
        chipRow->addStretch();
        layout->addWidget(chips);

        // One meter for each look: unknown, the minimum dot at zero, and the first values that
        // turn to caution and to negative.
        for (const std::optional<double>& fraction :
             {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(0.75),
              std::optional<double>(0.9)})
            layout->addWidget(new ContextMeter(env.environment, fraction, true));

        // Between them the two event rows cover a tagged row and an untagged one, both densities,
        // and ages in minutes and in hours (7200 s is two).
        layout->addWidget(new EventRow(env.environment,
                                       eventOf(WorkerEventKind::needsApproval(QUuid::createUuid()), 90), true,
                                       QMDensity::compact));
        layout->addWidget(new EventRow(env.environment,
                                       eventOf(WorkerEventKind::finishedTask(false, QStringLiteral("tests failed")),
                                               7200),
                                       false, QMDensity::regular));

        layout->addWidget(new QMFolderHeader(QStringLiteral("Builds"), QStringLiteral("Nightly"), 3,
                                             QMColor::review.resolve(), QStringLiteral("cube"), true));
        // Two runners under the open folder: the first draws a spine through its full height, the
        // second (i == 1) is the last child and ends at its elbow.
        for (int i = 0; i < 2; ++i) {
            auto* child = new QMFolderHeader(QStringLiteral("Runner %1").arg(i + 1), std::nullopt, std::nullopt,
                                             QMColor::accent.resolve(), QStringLiteral("cpu"), false);
            layout->addWidget(new TreeConnector(child, i == 1, true, 20));
        }
        layout->addWidget(new QMFolderHeader(QStringLiteral("Archive"), std::nullopt, 12000,
                                             QMColor::info.resolve(), QStringLiteral("archivebox"), false));
        // The width is fixed and the height comes from the content, so a component that grows or
        // shrinks changes the size of the image too.
        column.resize(400, column.sizeHint().height());
        // Drawn at twice the size to match the @2x in the golden's name; the light and dark passes
        // each have an image of their own.
        expectMatchesGolden(renderAt(&column, 2), QStringLiteral("worker-components-%1@2x")
                                                      .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

} // namespace
} // namespace quillmar::ui::tests
