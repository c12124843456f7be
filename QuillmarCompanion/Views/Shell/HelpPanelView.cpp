/*
 * Builds the Help page once, in the constructor, as three cards: the numbered steps, a guide to
 * the sidebar's sections, and the tag hook's script with the points that explain it. Fixed texts
 * come from tables and a switch, and small helpers turn each entry into a row and each body into a
 * card. The finished page goes into a scaffold that fills the view. The script is read once from
 * an embedded resource, and both the text box and the copy button take it from tagHookScript(), so
 * what is copied is what is shown. After construction only the copy button's label changes.
 */
#include "QuillmarCompanion/Views/Shell/HelpPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmar::shell {

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace settingsviews::panelparts;

// Where the tag install copies the hook from.
const QString kHookResource = QStringLiteral(":/QuillmarTag/hooks/quillmar-tag.sh");
// Shared by all cards: helpCard() passes it on together with the card's index, so only the index
// tells their entrances apart.
constexpr double kEntranceDelay = 0.05;

// One entry of the steps or of the trust points. Only stepRow() reads the first field, and it
// needs a decimal number there; the trust points leave it null and get the same seal symbol each.
struct Row {
    const char16_t* symbolOrNumber;
    const char16_t* title;
    const char16_t* detail;
};

// Rows appear in table order, but each number is written out and not derived from the position.
// Moving or inserting a step means renumbering the entries after it.
const Row kSteps[] = {
    {u"1", u"Pair your phone",
     u"Open Settings \u2192 Pair a device and scan the QR in the Quillmar phone app. Off your local network? Add a "
     u"Relay URL in the same panel so the phone can still reach this computer."},
    {u"2", u"Let Quillmar install its hooks",
     u"Each time it starts, Quillmar puts three small hooks in ~/.quillmar/hooks/ and registers them in "
     u"~/.claude/settings.json (and in Codex\u2019s and Cursor\u2019s hook files). They stay silent in every folder "
     u"you have not tagged."},
    {u"3", u"Tag a directory",
     u"In a Claude Code session run /tag on (or /tag status to check, /tag off to stop). Tagging is per-directory "
     u"and opt-in \u2014 an untagged repo behaves exactly as it did before Quillmar. From a tagged session, /tag ask, "
     u"ping, remember, handoff, run, schedule and case reach your phone and this computer; /tag help lists them. The "
     u"same tag gates Codex CLI and Cursor \u2014 Quillmar installs their hooks and a /tag command for each."},
    {u"4", u"Work as you normally would",
     u"Run Claude Code. Every tool call in a tagged directory is offered to this computer first (Policies decide), "
     u"and anything left to \u201Cask\u201D is forwarded to your phone."},
    {u"5", u"Approve, deny, or automate",
     u"Approve or deny from your phone with a tap (or its biometric check). Teach Quillmar the safe cases once in "
     u"Policies so routine actions auto-approve and only the risky ones ever buzz your pocket."},
};

// What each section of the sidebar does, by its panel; the titles and symbols are the rail's.
QString sectionDetail(CompanionPanel panel)
{
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // panel is added. A panel that got no case would show its title over an empty detail.
    switch (panel) {
    case CompanionPanel::home:
        break;
    case CompanionPanel::sessions:
        return QStringLiteral("Your cases, each the workers, plan and tasks of one piece of work. Open one to follow its "
                              "conversation and history, answer what it asks, or move it.");
    case CompanionPanel::solutions:
        return QStringLiteral("Ready-made jobs this computer knows how to run. Install one, then launch it with its "
                              "inputs.");
    case CompanionPanel::calendar:
        return QStringLiteral("Work placed on a day: scheduled jobs and the steps of your cases, with what ran, what "
                              "waits and what was refused.");
    case CompanionPanel::outbox:
        return QStringLiteral("Files your agents produced, kept here until you remove them, even after their case is "
                              "deleted.");
    case CompanionPanel::fleet:
        return QStringLiteral("Every worker across your paired devices. Select one to follow its activity and act on "
                              "what it\u2019s asking for.");
    case CompanionPanel::terminal:
        return QStringLiteral("The terminals of your workers on this computer, live: watch one, or type into it.");
    case CompanionPanel::runtimes:
        return QStringLiteral("The engines Quillmar can drive \u2014 container engines, runtime hosts, cloud boxes and "
                              "external SDKs. Connect them and check their health here.");
    case CompanionPanel::computerUse:
        return QStringLiteral("Sandboxed desktops (local virtual machines) an agent can see and click. Spin one up for "
                              "browser and app automation that never touches your real machine.");
    case CompanionPanel::tossbin:
        return QStringLiteral("Files moved between this computer and your paired phone. A send the phone confirms "
                              "leaves this computer\u2019s Tossbin.");
    case CompanionPanel::audit:
        return QStringLiteral("A tamper-evident log of every decision \u2014 what was asked, what you (or a policy) "
                              "answered, and when. This is the receipt.");
    case CompanionPanel::policies:
        return QStringLiteral("Rules that gate every approval before it reaches your phone: first match wins, saved to "
                              "~/.quillmar/policy.md. Automate the safe cases, require the phone\u2019s biometric "
                              "check on the risky ones.");
    case CompanionPanel::help:
        return QStringLiteral("This page \u2014 the walkthrough and the full-transparency look at what the Tag hook "
                              "runs.");
    case CompanionPanel::settings:
        return QStringLiteral("Pairing (QR / relay), server + connection status, voice AI, app behaviour (tray, start "
                              "at login), and diagnostics.");
    }
    // Reached by `home`, the window's base surface, which has no text of its own here.
    return {};
}

// What the script shown below does, said as it does it: a tagged folder never falls back to
// an allow or to silence.
const Row kTrustPoints[] = {
    {nullptr, u"Local-only",
     u"It POSTs to 127.0.0.1 (loopback) \u2014 never to the internet. The companion\u2019s gateway listens on a "
     u"loopback port and expects a per-machine token only you can read."},
    {nullptr, u"Never a silent allow",
     u"It can only ever return an allow or a deny that a human (or your policies) chose. If anything is off in a "
     u"tagged folder \u2014 no companion, no jq/curl, a reply it cannot read \u2014 it denies."},
    {nullptr, u"Fails closed, never open",
     u"Companion closed or unreachable? A tagged folder\u2019s tool calls are denied (\u201CQuillmar unreachable; "
     u"denying (fail-closed).\u201D) until it is back \u2014 run /tag off to work without it."},
    {nullptr, u"Per-directory & opt-in",
     u"It acts only in directories you tagged with /tag on; elsewhere it prints nothing and the agent\u2019s own "
     u"prompt decides. It reads just the payload the agent already hands every hook \u2014 it does not scan or "
     u"upload your code, and its log keeps only the time, the tool\u2019s name and the decision."},
};

// Reads up to the terminating null, so it must not be given the null first field of a trust point.
QString str(const char16_t* text) { return QString::fromUtf16(text); }

// The step's number on its tinted disc.
class NumberDisc final : public QWidget {
public:
    explicit NumberDisc(QString number) : m_number(std::move(number))
    {
        // The size is fixed because the widget reports no size hint of its own. 26 by 26 is
        // square, so the ellipse drawn into it is a circle.
        setFixedSize(26, 26);
        QFont font = title3Font();
        font.setWeight(QFont::DemiBold);
        // Set on the widget, since a QPainter opened on a widget starts with that widget's font;
        // paintEvent() therefore sets none.
        setFont(font);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A copy, so that lowering its alpha to 12% tints the disc alone. The number is drawn
        // afterwards with the colour resolved anew at its normal strength. Resolving on each paint
        // lets both follow the appearance.
        QColor disc = ui::QMColor::accent.resolve();
        disc.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(ui::QMColor::accent.resolve());
        painter.drawText(rect(), Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

ui::TokenLabel* paragraph(const QString& text, const ui::QMColorToken& colour = ui::QMColor::inkSecondary)
{
    return label(text, bodyFont(), colour, true);
}

// The title over its wrapping detail.
QVBoxLayout* titled(const QString& title, const QString& detail, const ui::QMColorToken& detailColour)
{
    // Created without a parent: the caller has to add it to a layout that belongs to a widget,
    // which then takes over the two labels as well. All callers do so straight away.
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(label(title, bodyFont(), ui::QMColor::ink));
    text->addWidget(label(detail, captionFont(), detailColour, true));
    return text;
}

QWidget* stepRow(const Row& step, bool last)
{
    auto* block = new QWidget;
    auto* line = new QHBoxLayout(block);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    // The text "1" is parsed to the number 1 and written again by the locale, so the disc shows
    // the digits the user's locale uses.
    line->addWidget(new NumberDisc(QLocale().toString(str(step.symbolOrNumber).toInt())), 0, Qt::AlignTop);
    QVBoxLayout* text = titled(str(step.title), str(step.detail), ui::QMColor::inkSecondary);
    // The divider sits in the text column, so it starts beside the disc and not under it. The last
    // step has none, as nothing follows it within the card.
    if (!last) {
        text->addSpacing(4);
        text->addWidget(divider());
    }
    line->addLayout(text, 1);
    return block;
}

QWidget* sectionRow(CompanionPanel panel, bool last)
{
    auto* block = new QWidget;
    // The name carries the panel's raw value and not its title, so a single row can be found even
    // after its title is reworded.
    block->setObjectName(u"section." + panelKey(panel));
    auto* stack = column(block, 4);
    auto* line = row(16);
    auto* mark = new ui::SymbolMark(symbol(panel), 15, ui::QMColor::accent, 22);
    line->addWidget(mark, 0, Qt::AlignTop);
    // Read as the page's own text, not as a footnote.
    line->addLayout(titled(title(panel), sectionDetail(panel), ui::QMColor::inkSecondary), 1);
    stack->addLayout(line);
    // Here the divider goes into the outer column, below the whole line, so it runs under the
    // symbol too, unlike the one in stepRow().
    if (!last)
        stack->addWidget(divider());
    return block;
}

// A card: the header label (the symbol in the accent, the title in the headline style) over
// the body, padded 24.
ui::PanelCard* helpCard(ui::QMEnvironment& environment, const QString& title, const QString& symbol, QWidget* body,
                        int index)
{
    auto* card = new ui::PanelCard(environment);
    // The title doubles as the object name, so rewording a card's title also changes the name it
    // is found by.
    card->setObjectName(title);
    auto* inner = new QWidget;
    auto* stack = column(inner, 16);
    stack->setContentsMargins(24, 24, 24, 24);
    auto* header = row(8);
    header->addWidget(new ui::SymbolMark(symbol, 15, ui::QMColor::accent, 18), 0, Qt::AlignVCenter);
    header->addWidget(label(title, roleFont(ui::QMType::sectionHeader), ui::QMColor::ink), 1);
    stack->addLayout(header);
    stack->addWidget(body);
    card->setContent(inner);
    // `index` is the card's place on the page, counted from 0; the constructor passes 0, 1 and 2
    // from top to bottom. A card inserted between them needs the later ones renumbered.
    ui::AppearStagger::apply(card, index, kEntranceDelay, environment);
    return card;
}

// Used for both the script's caption and the copy button beside it, so the two match in size and
// weight.
QFont footnoteCaps()
{
    QFont font = smallCapsFont();
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

// Starts from the rail's own list, so a panel added there turns up in the guide without a change
// here, though its text still has to be written in sectionDetail(). Help and Settings are appended
// last, matching the foot of the sidebar that the guide's introduction describes.
QList<CompanionPanel> HelpPanelView::sidebarSections()
{
    QList<CompanionPanel> sections = SessionRail::goPanels();
    sections.append({CompanionPanel::help, CompanionPanel::settings});
    return sections;
}

const QString& HelpPanelView::tagHookScript()
{
    using namespace QUILLMAR_UNITY_ID;
    // Read on the first call and kept until the program ends; C++ initialises a function's static
    // only once. A failed open is kept too: the result is then an empty string, the box shows
    // nothing, and the resource is not tried again.
    static const QString script = [] {
        QFile file(kHookResource);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // Decoded explicitly as UTF-8, so the text does not depend on the system's encoding.
        return QString::fromUtf8(file.readAll());
    }();
    return script;
}

// Builds from the inside out: rows into a card's body, bodies into cards, cards into the page, and
// last the page into the scaffold. Widgets made without a parent along the way get one when they
// are added to a layout or handed on. The file's helpers sit in a namespace of their own, hence
// the using directive at the top of the body.
HelpPanelView::HelpPanelView(ui::QMEnvironment& environment, UserDefaults& defaults, ui::PanelChrome chrome,
                             QWidget* parent)
    : QWidget(parent), m_environment(environment)
{
    using namespace QUILLMAR_UNITY_ID;
    auto* content = new QWidget;
    auto* page = column(content, 24);
    page->addWidget(new ui::PanelLede(QStringLiteral("How Quillmar works, step by step \u2014 and exactly what it runs "
                                                     "inside your repo. Nothing here is hidden.")));

    auto* steps = new QWidget;
    auto* stepStack = column(steps, 16);
    stepStack->addWidget(paragraph(
        QStringLiteral("Five steps from a fresh install to approving an agent\u2019s work from your phone.")));
    // The last flag is true when i + 1 equals the table's size: with five steps that is i = 4, so
    // four dividers are drawn.
    for (std::size_t i = 0; i < std::size(kSteps); ++i)
        stepStack->addWidget(stepRow(kSteps[i], i + 1 == std::size(kSteps)));
    page->addWidget(helpCard(environment, QStringLiteral("Getting started"), QStringLiteral("figure.walk"), steps, 0));

    auto* sections = new QWidget;
    auto* sectionStack = column(sections, 16);
    sectionStack->addWidget(paragraph(
        QStringLiteral("The sidebar, top to bottom: Start Session and Search everything, your live cases, then these "
                       "sections, with Help and Settings at its foot. The window opens on Home \u2014 your approvals, "
                       "what runs now and ways to start work \u2014 and closing any section brings you back to it.")));
    // Fetched once, so the loop's bound, its index and the test for the last row all refer to the
    // same list.
    const QList<CompanionPanel> guided = sidebarSections();
    for (qsizetype i = 0; i < guided.size(); ++i)
        sectionStack->addWidget(sectionRow(guided[i], i + 1 == guided.size()));
    page->addWidget(
        helpCard(environment, QStringLiteral("What each section does"), QStringLiteral("sidebar.left"), sections, 1));

    auto* trust = new QWidget;
    auto* trustStack = column(trust, 16);
    trustStack->addWidget(paragraph(QStringLiteral(
        "Pointing an agent at your code takes trust. So here is the entire script \u2014 no paraphrase. When you tag a "
        "directory, Claude Code runs this one shell file before each tool call (Codex too, and Cursor through a small "
        "wrapper). It ships in plain text at:")));

    auto* chip = new Backing(ui::QMColor::surface, 11);
    auto* chipLine = new QHBoxLayout(chip);
    chipLine->setContentsMargins(8, 4, 8, 4);
    chipLine->setSpacing(4);
    chipLine->addWidget(new ui::SymbolMark(QStringLiteral("doc.text"), 12, ui::QMColor::inkTertiary()), 0,
                        Qt::AlignVCenter);
    ui::TokenLabel* path = label(kHookPath, monoCallout(), ui::QMColor::ink);
    // Labels do not let text be selected by default; this allows the path to be marked with the
    // mouse and copied.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chipLine->addWidget(path, 0, Qt::AlignVCenter);
    trustStack->addWidget(chip, 0, Qt::AlignLeft);

    auto* points = new Backing(ui::QMColor::surface, 8);
    points->setObjectName(QStringLiteral("trustPoints"));
    auto* pointStack = column(points, 8);
    pointStack->setContentsMargins(16, 16, 16, 16);
    // Only title and detail are used here. The symbol is the same for every point, so the table's
    // first field stays unread.
    for (const Row& point : kTrustPoints) {
        auto* line = row(8);
        line->addWidget(new ui::SymbolMark(QStringLiteral("checkmark.seal.fill"), 13, ui::QMColor::success), 0,
                        Qt::AlignTop);
        line->addLayout(titled(str(point.title), str(point.detail), ui::QMColor::inkSecondary), 1);
        pointStack->addLayout(line);
    }
    trustStack->addWidget(points);

    auto* header = row(8);
    header->addWidget(label(QStringLiteral("quillmar-tag.sh \u2014 verbatim"), footnoteCaps(), ui::QMColor::inkTertiary()),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    // Kept as a member because setCopiedHook() changes its label and symbol later.
    m_copy = new settingsviews::TextButton(QStringLiteral("Copy script"), ui::QMColor::accent, footnoteCaps(), false,
                                           QStringLiteral("doc.on.doc"));
    m_copy->setObjectName(QStringLiteral("copyScript"));
    connect(m_copy, &QAbstractButton::clicked, this, &HelpPanelView::copyScript);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    trustStack->addLayout(header);

    auto* box = new Backing(ui::QMColor::surface, 8);
    auto* boxStack = column(box, 0);
    m_script = new QPlainTextEdit;
    m_script->setObjectName(QStringLiteral("tagHookScript"));
    m_script->setReadOnly(true);
    // Has to come after setReadOnly(), which replaces the interaction flags with its own set for
    // read-only text. In the opposite order, selecting with the keyboard would be lost.
    m_script->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_script->setFrameShape(QFrame::NoFrame);
    // Script lines stay as they are in the file; a long one scrolls sideways, so no wrapped line
    // can be mistaken for two.
    m_script->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_script->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_script->setFont(monoCallout());
    // The margin belongs to the document, so it scrolls along with the text instead of framing the
    // visible area.
    m_script->document()->setDocumentMargin(16);
    // Together with the style sheet below, this keeps the editor from painting its own background,
    // so the surface colour of the backing behind it shows through.
    m_script->viewport()->setAutoFillBackground(false);
    m_script->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // Set as plain text, so any markup-like characters in the script appear literally.
    m_script->setPlainText(tagHookScript());
    m_script->setAccessibleName(QStringLiteral("quillmar-tag.sh"));
    boxStack->addWidget(m_script);
    // The height is fixed on the box, not taken from the script's length: a longer script scrolls
    // inside it and the card keeps its size.
    box->setFixedHeight(kScriptBoxHeight);
    trustStack->addWidget(box);

    trustStack->addWidget(label(QStringLiteral("This is the exact text Quillmar installs in ~/.quillmar/hooks/ \u2014 "
                                               "open the file yourself in your file manager or editor and diff it "
                                               "against what you see here."),
                                captionFont(), ui::QMColor::inkTertiary(), true));
    page->addWidget(helpCard(environment, QStringLiteral("Trust: what the Tag hook runs"),
                             QStringLiteral("hand.raised.fill"), trust, 2));
    page->addStretch(1);

    // The scaffold supplies the scrolling, so the page can be taller than the window while the
    // script box scrolls separately within it.
    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Help");
    setup.layout = ui::PanelLayout::scrolling;
    setup.panelKey = kPanelKey;
    setup.content = content;
    setup.chrome = chrome;
    // `setup` is moved from here and must not be read afterwards. The scaffold is a child of this
    // view and is deleted with it.
    m_scaffold = new ui::PanelScaffold(environment, defaults, std::move(setup), this);
    auto* outer = new QVBoxLayout(this);
    // No margins or spacing, so the scaffold reaches the view's edges and the page's insets are
    // not added twice.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_scaffold);
}

// Copies the whole script whatever is selected in the box. The view is the timer's context object,
// so a reset still pending when the view is destroyed is dropped and does not run on a dead
// object.
void HelpPanelView::copyScript()
{
    QGuiApplication::clipboard()->setText(tagHookScript());
    ui::QMHaptics::play(m_environment, ui::QMHaptics::Semantic::success);
    setCopiedHook(true);
    // Each press resets on its own 2 s later; the first reset ends the flash.
    QTimer::singleShot(kCopiedMilliseconds, this, [this] { setCopiedHook(false); });
}

void HelpPanelView::setCopiedHook(bool copied)
{
    // Makes overlapping resets harmless. With presses at 0 s and 1.5 s, the second changes nothing
    // because the flag is already set; the reset at 2 s restores the label, and the one at 3.5 s
    // finds the flag cleared and returns. The signal is thus sent only for real changes.
    if (m_copiedHook == copied)
        return;
    // Updated before the signal goes out, so a slot that reads the state back sees the new value
    // and the new label.
    m_copiedHook = copied;
    m_copy->setLabel(copied ? QStringLiteral("Copied") : QStringLiteral("Copy script"),
                     copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    Q_EMIT copiedHookChanged();
}

} // namespace quillmar::shell

#include "moc_HelpPanelView.cpp"
