/*
 * Builds and drives the Audit panel: a lede, a card that verifies the record chain, an explainer
 * card and a card listing recent events or approval decisions. The constructor makes the fixed
 * widgets once; later changes are stored in members first, then drawn by showState or showList.
 * The first show starts a load, whose coroutine reads both streams and ends in finishLoad, while
 * the verify button starts another that ends in showState. Both coroutines reach the view through
 * a QPointer and must test it after a wait. Event rows cache their sizes, because layouts ask for
 * them often.
 */
#include "QuillmarCompanion/Views/Audit/AuditPanelView.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Views/Audit/AuditLogging.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/EventRow.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHash>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

namespace quillmar::auditviews {

namespace {

const QString kLede = QStringLiteral(
    "Every worker event and approval decision is written to a hash-chained log on this computer. Each record "
    "commits to the one before it, so a single altered or deleted row breaks the chain and verification catches it.");

// The sign is two code units, U+26A0 and the variation selector U+FE0F. shownText removes just
// this pair, so a bare U+26A0 in a status line stays.
const QString kWarningSign = QStringLiteral("\u26A0\uFE0F");

struct ExplainerRow {
    const char* symbol;
    const char* title;
    const char* text;
};

constexpr ExplainerRow kExplainerRows[] = {
    {"link", "Hash-chained events",
     "Each event carries the hash of the previous one. Reordering, editing, or dropping a row changes every hash "
     "after it, so tampering can't hide."},
    {"hand.raised.fill", "Approval decisions on the record",
     "Every approve/reject \u2014 who decided, the AI-proposed action verbatim, and the policy version in force \u2014 "
     "is written to the same chain, first-decision-wins."},
    {"square.and.arrow.up", "Checkable elsewhere",
     "Every record carries the hashes that tie it to the chain, so a copy of the log can be re-verified by your "
     "security tooling without trusting this computer."},
};

// Without `weight` the role keeps the weight its own font has; with one, only the weight changes
// and the role's size and family stay.
QFont roleFont(ui::QMType role, std::optional<QFont::Weight> weight = std::nullopt)
{
    QFont font = ui::QMTypography::font(role);
    if (weight)
        font.setWeight(*weight);
    return font;
}

QFont headlineFont() { return roleFont(ui::QMType::sectionHeader); }
QFont captionFont() { return roleFont(ui::QMType::metadata); }
QFont bodyFont() { return roleFont(ui::QMType::body); }
QFont bodySemiboldFont() { return roleFont(ui::QMType::body, QFont::DemiBold); }

// The label is made without a parent; Qt gives it one once its layout is installed on a widget. A
// wrapping label also takes the Expanding policy, so it uses the free width before it breaks into
// lines.
ui::TokenLabel* label(const QString& text, const QFont& font, const ui::QMColorToken& colour, bool wraps = false)
{
    auto* shown = new ui::TokenLabel(text, font, colour);
    shown->setWordWrap(wraps);
    shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (wraps)
        shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return shown;
}

// A vertical stack of a title and a text under it, 2 apart.
QVBoxLayout* titled(ui::TokenLabel* title, ui::TokenLabel* text)
{
    // This layout has no owner yet. Adding it to a layout that sits on a widget hands over both
    // the stack and the two labels in it.
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(title);
    stack->addWidget(text);
    return stack;
}

// Flexible space of at least `minimum`.
void addFlexibleSpace(QHBoxLayout* row, int minimum)
{
    row->addSpacerItem(new QSpacerItem(minimum, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

QHBoxLayout* rowLayout(QWidget* owner, int spacing, int margin = 0)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(spacing);
    return row;
}

// A card without tint whose content is a column, 16 apart, padded 16.
ui::PanelCard* card(ui::QMEnvironment& environment, QVBoxLayout*& column)
{
    // The caller gets two results: the card as the return value and, through `column`, the layout
    // to fill. The column belongs to the content widget, so it lives no longer than that widget
    // does.
    auto* block = new ui::PanelCard(environment);
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    block->setContent(content);
    return block;
}

SymbolMark::Ink fixedInk(const ui::QMColorToken& token)
{
    // The token is captured by value, so the returned function stays usable after the reference
    // passed in has gone.
    return [token] { return token; };
}

// The turn of the main thread's event loop: it counts up once the events and timers due when
// it was first asked for have been handled (a zero timer, armed by that first ask).
std::uint64_t eventLoopTurn()
{
    // Calls in one pass get the same number. For example, the first call returns 0 and arms the
    // timer, further calls before it fires return 0 too, and when it fires the count becomes 1 and
    // the next call arms it again. While nobody asks, no timer runs, so an idle panel costs
    // nothing.
    static std::uint64_t turn = 0;
    static bool armed = false;
    if (!armed) {
        armed = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            ++turn;
            armed = false;
        });
    }
    return turn;
}

// An event row (regular, worker named) whose heights are worked out once for each width. The
// panel's scrolling layout asks every row of the list for its height again whenever a block
// above changes (the verification card at a press and at its verdict), at more widths than the
// layouts keep, and an event row answers by laying its title's text out anew: with 200 rows
// that took the main thread as long as the chain's walk. The answers depend only on the width
// and on what the row shows (its spoken label names the title, the worker and the age) in its
// two fonts, so they are kept under those and asked again when any of them differs. What the
// row shows is read once for each turn of the event loop: a layout pass asks each row dozens
// of times within one turn, and the label and fonts cost more to build than the answers. A
// row's height follows from its title's lines, and a title that fits on one line at a width
// fits on one at every wider one: once a width is known to take one line, wider widths are
// answered without laying the title out.
class MeasuredEventRow final : public QWidget {
public:
    // `m_row` is a child of this wrapper, which Qt deletes with it. The wrapper answers the size
    // questions from its cache and passes on just those it cannot answer yet.
    MeasuredEventRow(ui::QMEnvironment& environment, const WorkerEvent& event, const std::optional<QString>& workerName)
        : m_row(new ui::EventRow(environment, event, true, ui::QMDensity::regular, this))
    {
        // The name comes from a record, so its control characters are turned into visible marks
        // before the row shows it. With no name, the row keeps what it shows by itself.
        if (workerName)
            m_row->setWorkerName(text::withVisibleMarks(*workerName));
        // Layouts look at the wrapper's policy and not at the child's, so it is copied to have the
        // row stretch as it would without the wrapper.
        setSizePolicy(m_row->sizePolicy());
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Three answers are tried, cheapest first: the known one-line height, the height kept for this
    // exact width, then a real measurement. Say width 300 gave 60 and width 500 gives 40 on one
    // line: {500, 40} is stored, and a later question for 800 returns 40 at once. Width 400 is
    // still measured, since it is narrower than 500.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        // This has to come before the cache is read; otherwise a height for an older label or font
        // could be returned.
        keepCurrent();
        if (m_oneLine && width >= m_oneLine->width)
            return m_oneLine->height;
        const auto found = m_heights.constFind(width);
        if (found != m_heights.cend())
            return *found;
        const int height = m_row->heightForWidth(width);
        // Only a height below every one kept can be the one-line height not yet known.
        const bool lowest = std::ranges::all_of(m_heights, [height](int kept) { return height < kept; });
        // Inserted after the comparison above, because a height already in the table would be
        // compared with itself and could not count as lowest. For the first width measured the
        // table is empty, the comparison holds, and the title's lines are counted.
        m_heights.insert(width, height);
        // The height test stands first because titleLines lays the title out again; it spares that
        // work for widths whose height is not a new low.
        if (lowest && m_row->titleLines(width).size() == 1 && (!m_oneLine || width < m_oneLine->width))
            m_oneLine = OneLine{width, height};
        return height;
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        keepCurrent();
        // Asked of the row once and then kept until keepCurrent finds that the label or a font
        // changed.
        if (!m_hint)
            m_hint = m_row->sizeHint();
        return *m_hint;
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        keepCurrent();
        if (!m_minimumHint)
            m_minimumHint = m_row->minimumSizeHint();
        return *m_minimumHint;
    }

protected:
    // The row is placed by hand instead of by a layout. Qt's layout items ask a widget's own
    // layout for its height when it has one, which would bypass heightForWidth above and its
    // cache.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_row->setGeometry(rect());
    }
    // A font or style change reaches the row before the layout it asks for: the row reads
    // what it shows again at the next question, within the same turn too.
    bool event(QEvent* event) override
    {
        // Only the turn mark is cleared, not the kept sizes. The next size question then compares
        // label and fonts again, and the sizes are dropped if one of them differs.
        switch (event->type()) {
        case QEvent::ApplicationFontChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            m_checked.reset();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }

private:
    // Forgets the kept answers once what the row shows, or a font it shows it in, changed.
    void keepCurrent() const
    {
        // Two levels of checking: within one turn the stored number matches and nothing is read;
        // in a new turn the label and both fonts are read and compared. If they are equal, the
        // sizes measured in earlier turns stay valid and are used again.
        const std::uint64_t turn = eventLoopTurn();
        if (m_checked && *m_checked == turn)
            return;
        m_checked = turn;
        QString shown = m_row->accessibleLabel();
        QFont titleFont = ui::QMTypography::font(ui::QMType::eventRow);
        QFont captionFont = ui::QMTypography::font(ui::QMType::metadata);
        if (shown == m_shown && titleFont == m_titleFont && captionFont == m_captionFont)
            return;
        m_shown = std::move(shown);
        m_titleFont = std::move(titleFont);
        m_captionFont = std::move(captionFont);
        // Everything derived from the old label and fonts has to go together. A one-line width
        // left behind, for instance, would answer for a new title that needs two lines there.
        m_heights.clear();
        m_oneLine.reset();
        m_hint.reset();
        m_minimumHint.reset();
    }

    // The narrowest width known to take the title on one line, and the height there.
    struct OneLine {
        int width;
        int height;
    };

    ui::EventRow* m_row;
    // The cache fields are mutable because Qt's size functions are const. There is no locking, as
    // widgets are used on the main thread alone.
    mutable std::optional<std::uint64_t> m_checked;
    mutable std::optional<OneLine> m_oneLine;
    mutable QString m_shown;
    mutable QFont m_titleFont;
    mutable QFont m_captionFont;
    // Height by exact width. It is emptied as a whole in keepCurrent, so its entries all belong to
    // the label and fonts stored above.
    mutable QHash<int, int> m_heights;
    mutable std::optional<QSize> m_hint;
    mutable std::optional<QSize> m_minimumHint;
};

// "#N" right-aligned in a column at least 44 wide, then the event row.
QWidget* eventListRow(ui::QMEnvironment& environment, const WorkerEvent& event, const AuditRecords& records)
{
    auto* row = new QWidget;
    auto* line = rowLayout(row, 8);
    // Replaces the zero margins rowLayout has just set, giving 8 at the sides and 4 above and
    // below.
    line->setContentsMargins(8, 4, 8, 4);
    auto* ordinal = new ui::ElidedLabel(AuditPanelView::ordinalText(event.ordinal), roleFont(ui::QMType::provenance),
                                        [] { return ui::QMColor::inkTertiary(); }, row);
    ordinal->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Short ordinals share a right edge because they all fill the 44. With the Minimum policy
    // below, a longer number can widen the column instead of being squeezed into it.
    ordinal->setMinimumWidth(44);
    ordinal->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    line->addWidget(ordinal, 0, Qt::AlignTop);
    // The stretch of 1 gives the event row all the width the ordinal leaves. The worker's name is
    // looked up when the row is built, so a row shows a changed name after the list is built
    // again.
    line->addWidget(new MeasuredEventRow(environment, event, records.workerName(event.workerID)), 1);
    return row;
}

// Seal, title (two lines at most), age; the detail; four chips.
QWidget* decisionListRow(ui::QMEnvironment& environment, const ApprovalDecisionRecord& record,
                         const AuditRecords& records)
{
    // The verdict's wording alone picks the seal and the colour. A verdict such as "expired" holds
    // no approving word, so it gets the cross and the negative colour.
    const bool approving = AuditPanelView::approves(record.verdict);
    const ui::QMColorToken& verdictColour = approving ? ui::QMColor::positive : ui::QMColor::negative;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("decision"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* seal = new SymbolMark(approving ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("xmark.seal.fill"),
                                14, fixedInk(verdictColour), 0, row);
    seal->setObjectName(QStringLiteral("seal"));
    head->addWidget(seal);
    // Two lines at most keep the head of the row low; a longer title ends in an ellipsis.
    auto* title = new WrappedText(record.title, bodySemiboldFont(), ui::QMColor::ink, 2, row);
    title->setObjectName(QStringLiteral("title"));
    head->addWidget(title, 1);
    addFlexibleSpace(head, 8);
    auto* age = new AgeLabel(environment, record.decidedAt, row);
    head->addWidget(age);
    column->addLayout(head);

    // The 0 means no line limit, so the recorded detail can be read here in full however long it
    // is.
    auto* detail = new WrappedText(record.detail, captionFont(), ui::QMColor::inkSecondary, 0, row);
    detail->setObjectName(QStringLiteral("detail"));
    column->addWidget(detail);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(4);
    // The chip shows the verdict as recorded, while its colour comes from the reading made by
    // approves.
    chips->addWidget(new RecordChip(record.verdict, verdictColour, row));
    chips->addWidget(new RecordChip(AuditPanelView::deciderText(record, records.deviceName(record.decidedBy)),
                                    ui::QMColor::inkSecondary, row));
    chips->addWidget(
        new RecordChip(QStringLiteral("policy v") + QString::number(record.policyVersion), ui::QMColor::inkSecondary, row));
    chips->addWidget(new RecordChip(AuditPanelView::sourceText(record.source), ui::QMColor::inkSecondary, row));
    chips->addStretch(1);
    column->addLayout(chips);
    return row;
}

struct EmptyLook {
    const char* symbol;
    const char* text;
};

// The text is the same while loading and when there is nothing to show; the title from emptyTitle
// is what tells the two apart.
EmptyLook emptyLook(AuditPanelView::BrowserTab tab)
{
    if (tab == AuditPanelView::BrowserTab::decisions)
        return {"hand.raised.fill", "Every approve/reject is recorded here \u2014 who decided, the verbatim action, and "
                                    "the policy version in force."};
    return {"list.bullet.rectangle.portrait",
            "As workers run, each event is appended to the chain and shows here with its ordinal."};
}

// Takes a widget out of the panel now and deletes it later. It is hidden first, since a widget
// without a parent is a window of its own. Losing the parent also removes it from that parent's
// layout, so the next list doesn't share the space with it. The delayed deletion lets a handler
// that is still running inside the widget return first.
void dropLater(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

// Tried in order: a name that isn't blank, then the recorded text if it doesn't parse as a device
// ID, then a phrase chosen by the source. A name of spaces counts as none, but a usable name is
// returned untrimmed. An ID without a name reads "a device no longer paired" for the device source
// and "this computer" for the others.
QString AuditPanelView::deciderText(const ApprovalDecisionRecord& record, const std::optional<QString>& name)
{
    if (name && !name->trimmed().isEmpty())
        return *name;
    if (!DeviceID::fromString(record.decidedBy))
        return record.decidedBy;
    return record.source == ApprovalDecisionRecord::Source::device ? QStringLiteral("a device no longer paired")
                                                                    : QStringLiteral("this computer");
}

QString AuditPanelView::sourceText(ApprovalDecisionRecord::Source source)
{
    using Source = ApprovalDecisionRecord::Source;
    // There is no default label, so a compiler can warn when an enumerator is added. The restart
    // case leaves the switch and shares the final return, which also covers a value outside the
    // enumeration.
    switch (source) {
    case Source::device:
        return QStringLiteral("from a device");
    case Source::macLocal:
        return QStringLiteral("on this computer");
    case Source::policyAuto:
        return QStringLiteral("by policy");
    case Source::expiry:
        return QStringLiteral("expired");
    case Source::sessionGrant:
        return QStringLiteral("standing approval");
    case Source::interruptedByRestart:
        break;
    }
    return QStringLiteral("interrupted by a restart");
}

QString AuditPanelView::title(BrowserTab tab)
{
    return tab == BrowserTab::decisions ? QStringLiteral("Approval decisions") : QStringLiteral("Events");
}

// Intact has to be stated explicitly by the verification. A missing anchor, or a result not listed
// here, ends as unverifiable and so can't appear as a good verdict.
AuditPanelView::Tone AuditPanelView::tone(const eventstore::ChainVerification& verification)
{
    switch (verification.result()) {
    case eventstore::ChainVerification::Result::intact:
        return Tone::intact;
    case eventstore::ChainVerification::Result::broken:
        return Tone::tampered;
    case eventstore::ChainVerification::Result::missingAnchor:
        break;
    }
    return Tone::unverifiable;
}

QString AuditPanelView::symbol(Tone tone)
{
    switch (tone) {
    case Tone::intact:
        return QStringLiteral("checkmark.shield.fill");
    case Tone::tampered:
        return QStringLiteral("exclamationmark.shield.fill");
    case Tone::unverifiable:
        break;
    }
    return QStringLiteral("questionmark.diamond.fill");
}

// Returns a reference to a shared token, not a copy; fixedInk makes its own copy when a symbol has
// to keep the colour.
const ui::QMColorToken& AuditPanelView::colour(Tone tone)
{
    switch (tone) {
    case Tone::intact:
        return ui::QMColor::positive;
    case Tone::tampered:
        return ui::QMColor::negative;
    case Tone::unverifiable:
        break;
    }
    return ui::QMColor::caution;
}

// Strips the warning sign, as the result box draws its own symbol, then trims spaces and tabs from
// both ends. A line made of the sign, a space and "Chain broken" becomes "Chain broken". Blanks
// inside the text and line breaks stay, and a line of blanks alone gives an empty string, as
// `start` stops at `end`.
QString AuditPanelView::shownText(const QString& statusLine)
{
    QString shown = statusLine;
    shown.remove(kWarningSign);
    qsizetype start = 0;
    qsizetype end = shown.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(shown[start]))
        ++start;
    while (end > start && blank(shown[end - 1]))
        --end;
    return shown.mid(start, end - start);
}

// Works on lowercase text, and refusing words are tested first because "disallow" contains
// "allow". "Approved" passes the refusals and matches "approve", giving true; "Disallowed" returns
// false in the loop. An empty or unknown verdict matches nothing and counts as not approving.
bool AuditPanelView::approves(const QString& verdict)
{
    const QString lower = text::lowercased(verdict);
    // "disallowed" and "deny-grant" name an approving word but say the opposite.
    for (const QStringView refusal : {u"disallow", u"deny", u"reject", u"revoke"})
        if (lower.contains(refusal))
            return false;
    return lower.contains(QStringView(u"approve")) || lower.contains(QStringView(u"allow"))
           || lower.contains(QStringView(u"grant"));
}

QString AuditPanelView::ordinalText(std::uint64_t ordinal) { return u'#' + QString::number(ordinal); }

// `hasLoaded` separates "nothing read yet" from "read and found empty". The view sets its flag at
// the end of the first load and leaves it set, so switching tabs during a later refresh doesn't
// bring back the loading title.
QString AuditPanelView::emptyTitle(BrowserTab tab, bool hasLoaded)
{
    if (tab == BrowserTab::decisions)
        return hasLoaded ? QStringLiteral("No approval decisions yet") : QStringLiteral("Loading decisions\u2026");
    return hasLoaded ? QStringLiteral("No events logged yet") : QStringLiteral("Loading events\u2026");
}

AuditPanelView::AuditPanelView(std::shared_ptr<AuditRecords> records, ui::QMEnvironment& environment,
                               UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : QWidget(parent), m_records(std::move(records)), m_environment(environment)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // The order here is the order on screen, and each block's index is its step in the staggered
    // appearance, 0 for the lede up to 3 for the stream card.
    m_blocks = {new ui::PanelLede(kLede), buildVerificationCard(), buildExplainerCard(), buildStreamCard()};
    for (qsizetype index = 0; index < m_blocks.size(); ++index) {
        column->addWidget(m_blocks[index]);
        ui::AppearStagger::apply(m_blocks[index], int(index), kStaggerDelay, environment);
    }
    // Takes up the height left over, so the blocks stay at the top at their own heights.
    column->addStretch(1);

    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Audit");
    setup.layout = ui::PanelLayout::scrolling;
    setup.panelKey = kPanelKey.toString();
    setup.content = content;
    setup.chrome = chrome;
    m_scaffold = new ui::PanelScaffold(environment, defaults, std::move(setup), this);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_scaffold);

    // Both calls use widgets made by the build functions, so they have to come after `m_blocks` is
    // filled. They show the idle line and the loading box; reading starts at the first show event,
    // not here.
    showState();
    showList();
}

AuditPanelView::~AuditPanelView() = default;

QWidget* AuditPanelView::buildVerificationCard()
{
    QVBoxLayout* column = nullptr;
    ui::PanelCard* block = card(m_environment, column);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addLayout(titled(label(QStringLiteral("Chain integrity"), headlineFont(), ui::QMColor::ink),
                             label(QStringLiteral("Walk the full hash chain from its anchor and report the verdict."),
                                   captionFont(), ui::QMColor::inkSecondary, true)),
                      1);
    addFlexibleSpace(header, 8);
    m_verify = new CapsuleButton(m_environment, {QStringLiteral("Verify chain"), QStringLiteral("checkmark.seal"),
                                                 bodySemiboldFont(), 8, 16});
    // Passing `this` as the context ends the connection when the view is destroyed, so the lambda
    // can't run with a dead pointer.
    connect(m_verify, &QAbstractButton::clicked, this, [this] { verify(); });
    header->addWidget(m_verify, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The idle line, the verifying line and the result box are all built now and sit in the same
    // column. showState makes exactly one of them visible, so a change of stage creates no
    // widgets.
    m_idleLine = new QWidget(block);
    auto* idle = rowLayout(m_idleLine, 8);
    idle->addWidget(new ui::StatusDot(m_environment, ui::QMColor::mutedFaint.resolve(), 8, false, m_idleLine));
    idle->addWidget(label(QStringLiteral("Not verified yet this session."), captionFont(), ui::QMColor::inkSecondary), 1);
    column->addWidget(m_idleLine);

    m_verifyingLine = new QWidget(block);
    auto* verifying = rowLayout(m_verifyingLine, 8);
    verifying->addWidget(new ProgressSpinner(m_environment, 12, ui::QMColor::inkSecondary, m_verifyingLine));
    verifying->addWidget(label(QStringLiteral("Verifying the chain\u2026"), captionFont(), ui::QMColor::inkSecondary),
                         1);
    column->addWidget(m_verifyingLine);

    m_resultBox = new FilledBox(ui::QMColor::caution, 0.12, block);
    auto* result = rowLayout(m_resultBox, 8, 8);
    // The symbol, tint and empty text are starting values for a hidden box; showState replaces all
    // three before the box is first seen with a verdict.
    m_resultSymbol = new SymbolMark(symbol(Tone::unverifiable), 16, fixedInk(colour(Tone::unverifiable)), 0, m_resultBox);
    result->addWidget(m_resultSymbol, 0, Qt::AlignVCenter);
    m_resultText = label(QString(), bodyFont(), ui::QMColor::ink, true);
    result->addWidget(m_resultText, 1, Qt::AlignVCenter);
    column->addWidget(m_resultBox);
    return block;
}

QWidget* AuditPanelView::buildExplainerCard()
{
    QVBoxLayout* column = nullptr;
    ui::PanelCard* block = card(m_environment, column);
    column->addWidget(label(QStringLiteral("What the audit log is"), headlineFont(), ui::QMColor::ink));
    for (const ExplainerRow& entry : kExplainerRows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new SymbolMark(QString::fromUtf8(entry.symbol), 14, fixedInk(ui::QMColor::accent), 22),
                       0, Qt::AlignTop);
        row->addLayout(titled(label(QString::fromUtf8(entry.title), bodySemiboldFont(), ui::QMColor::ink),
                              label(QString::fromUtf8(entry.text), captionFont(), ui::QMColor::inkSecondary, true)),
                       1);
        column->addLayout(row);
    }
    return block;
}

QWidget* AuditPanelView::buildStreamCard()
{
    QVBoxLayout* column = nullptr;
    ui::PanelCard* block = card(m_environment, column);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addLayout(titled(label(ui::QMTypography::displayText(ui::QMType::statusWord, QStringLiteral("EVENT LOG")),
                                   roleFont(ui::QMType::statusWord), ui::QMColor::inkSecondary),
                             label(QStringLiteral("The tail of the hash chain, newest first \u2014 each row's #N is its "
                                                  "position in the chain."),
                                   captionFont(), ui::QMColor::inkSecondary, true)),
                      1);
    addFlexibleSpace(header, 8);
    m_refresh = new CapsuleButton(m_environment, {QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                                  roleFont(ui::QMType::metadata, QFont::DemiBold), 4, 8});
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { load(); });
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    // Segment 0 is events and segment 1 is decisions. The order of the titles, the handler below
    // and the index set in setBrowserTab have to agree.
    m_picker = new SegmentPicker(QStringLiteral("Record stream"), {title(BrowserTab::events), title(BrowserTab::decisions)},
                                 block);
    connect(m_picker, &SegmentPicker::chosen, this,
            [this](int index) { setBrowserTab(index == 1 ? BrowserTab::decisions : BrowserTab::events); });
    column->addWidget(m_picker);

    // An empty place for the list. showList puts one box in it and exchanges that box when the
    // data or the tab changes.
    m_listHost = new QVBoxLayout;
    m_listHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_listHost);
    return block;
}

// The first two texts repeat those given to the labels in buildVerificationCard, so a change of
// wording has to be made in both places. The result text is read from the label itself, as
// showState last set it.
QString AuditPanelView::stateText() const
{
    switch (m_state.stage) {
    case VerifyState::Stage::idle:
        return QStringLiteral("Not verified yet this session.");
    case VerifyState::Stage::verifying:
        return QStringLiteral("Verifying the chain\u2026");
    case VerifyState::Stage::result:
        break;
    }
    return m_resultText->text();
}

std::optional<QString> AuditPanelView::emptyBoxTitle() const
{
    // The pointer is set only while the empty box is shown, so rows in the list mean no title.
    if (m_emptyTitle == nullptr)
        return std::nullopt;
    return m_emptyTitle->text();
}

void AuditPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loads at the first show alone; later shows keep the list, and Refresh reads it again. The
    // loading test covers a panel hidden and shown again before its first load has ended.
    if (!m_hasLoaded && !m_loading)
        load();
}

void AuditPanelView::load()
{
    // Each load takes a new number, and a later one makes earlier ones stale. If load 1 is still
    // waiting when load 2 starts, load 1 finds 2 in the member, returns and leaves the lists and
    // the busy state to load 2. The list already on screen stays during a reload.
    const std::uint64_t generation = ++m_loadGeneration;
    setLoading(true);
    keep(runLoad(QPointer(this), m_records, generation));
}

// The parameters are taken by value, so they live in the coroutine's frame while it waits. The
// shared pointer keeps the records alive even if the view goes away; the QPointer lets the code
// notice that it did.
QCoro::Task<void> AuditPanelView::runLoad(QPointer<AuditPanelView> self, std::shared_ptr<AuditRecords> records,
                                          std::uint64_t generation)
{
    // Declared outside the try block, so a failed read leaves an empty list and the load goes on.
    // The failure is logged, and the other stream can still be shown.
    QList<WorkerEvent> events;
    try {
        events = co_await records->recentEvents(kLoadLimit);
    } catch (...) {
        qCWarning(lcAudit).noquote() << u"audit: the newest events could not be read: " + describeFailure(std::current_exception());
    }
    // The null test must come first, as the view may have been destroyed during the wait and the
    // number is read from it. Leaving here also saves a stale load its second read.
    if (self.isNull() || self->m_loadGeneration != generation)
        co_return;
    QList<ApprovalDecisionRecord> decisions;
    try {
        decisions = co_await records->recentApprovalDecisions(kLoadLimit);
    } catch (...) {
        qCWarning(lcAudit).noquote() << u"audit: the newest approval decisions could not be read: "
                                            + describeFailure(std::current_exception());
    }
    if (self.isNull() || self->m_loadGeneration != generation)
        co_return;
    self->finishLoad(std::move(events), std::move(decisions));
}

void AuditPanelView::finishLoad(QList<WorkerEvent> events, QList<ApprovalDecisionRecord> decisions)
{
    // The store gives the tail lowest ordinal first; the newest reads first here.
    std::stable_sort(events.begin(), events.end(),
                     [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal > b.ordinal; });
    // Both lists are replaced together in one step, so the two tabs show results of the same load.
    // Decisions keep the order in which they arrived.
    m_events = std::move(events);
    m_decisions = std::move(decisions);
    setLoading(false);
    // Set before showList, which reads it to choose the title of an empty box. The signal goes out
    // last, when the lists, the flags and the rows are all up to date.
    m_hasLoaded = true;
    showList();
    Q_EMIT loaded();
}

void AuditPanelView::setLoading(bool loading)
{
    m_loading = loading;
    // Busy swaps the button's symbol for the spinner; disabling stops a second press until the
    // load has finished.
    m_refresh->setBusy(loading);
    m_refresh->setEnabled(!loading);
}

void AuditPanelView::verify()
{
    // One walk at a time. The stage is set before the coroutine starts, so a call made while it
    // runs returns here, even if it doesn't come from the disabled button.
    if (m_state.stage == VerifyState::Stage::verifying)
        return;
    m_state.stage = VerifyState::Stage::verifying;
    // The walk is asked for first, so that it runs while the card below shows it running; a
    // verdict given at once has been shown already.
    keep(runVerify(QPointer(this), m_records));
    // A QCoro task runs at once up to its first real wait. If the verdict came without one, the
    // stage is already `result`, and drawing again would repeat what runVerify has done.
    if (m_state.stage == VerifyState::Stage::verifying)
        showState();
}

QCoro::Task<void> AuditPanelView::runVerify(QPointer<AuditPanelView> self, std::shared_ptr<AuditRecords> records)
{
    // No generation number is needed, unlike in runLoad, since verify starts no second walk before
    // this one has stored its result.
    const eventstore::ChainVerification verification = co_await records->verifyAuditChain();
    if (self.isNull())
        co_return;
    // The state is stored and drawn before the signal, so a receiver of `verified` that asks for
    // stateText gets the new verdict.
    self->m_state = {VerifyState::Stage::result, verification.statusLine(), tone(verification)};
    self->showState();
    Q_EMIT self->verified();
}

void AuditPanelView::setBrowserTab(BrowserTab tab)
{
    // Stops here when the tab is already shown, which avoids building the same list again. A
    // change of tab uses the lists read by the last load and starts no new one.
    if (m_tab == tab)
        return;
    m_tab = tab;
    // Needed when the tab is set from code; after a user's choice it marks the same segment again.
    // setSelected announces nothing, so this doesn't come back here through `chosen`.
    m_picker->setSelected(tab == BrowserTab::decisions ? 1 : 0);
    showList();
}

void AuditPanelView::showState()
{
    const VerifyState::Stage stage = m_state.stage;
    m_idleLine->setVisible(stage == VerifyState::Stage::idle);
    m_verifyingLine->setVisible(stage == VerifyState::Stage::verifying);
    m_resultBox->setVisible(stage == VerifyState::Stage::result);
    m_verify->setBusy(stage == VerifyState::Stage::verifying);
    m_verify->setEnabled(stage != VerifyState::Stage::verifying);
    // Tone and status line are used only at the result stage. While a new walk runs, the old ones
    // remain in `m_state` behind the hidden box until its verdict replaces them.
    if (stage != VerifyState::Stage::result)
        return;
    const ui::QMColorToken& tint = colour(m_state.tone);
    m_resultBox->setFill(tint, 0.12);
    m_resultSymbol->setSymbol(symbol(m_state.tone), fixedInk(tint));
    m_resultText->setText(shownText(m_state.statusLine));
}

void AuditPanelView::showList()
{
    if (m_list != nullptr)
        dropLater(m_list);
    // These point into the list just dropped, which will soon be deleted, so they are cleared
    // before anything new is built. Only the branch taken below fills its own again.
    m_rows.clear();
    m_dividers = 0;
    m_emptyTitle = nullptr;

    const bool decisionsShown = m_tab == BrowserTab::decisions;
    const qsizetype count = decisionsShown ? m_decisions.size() : m_events.size();
    if (count == 0) {
        auto* box = new FilledBox(ui::QMColor::surface, 0.5);
        auto* row = rowLayout(box, 8, 8);
        const EmptyLook look = emptyLook(m_tab);
        row->addWidget(new SymbolMark(QString::fromUtf8(look.symbol), 20, [] { return ui::QMColor::inkTertiary(); }, 0,
                                      box),
                       0, Qt::AlignVCenter);
        // Kept in a member so that emptyBoxTitle can read the title; it belongs to the box and
        // goes with it.
        m_emptyTitle = label(emptyTitle(m_tab, m_hasLoaded), bodySemiboldFont(), ui::QMColor::ink);
        row->addLayout(titled(m_emptyTitle, label(QString::fromUtf8(look.text), captionFont(), ui::QMColor::inkSecondary,
                                                  true)),
                       1);
        m_list = box;
    } else {
        auto* box = new FilledBox(ui::QMColor::surface, 0.5);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        for (qsizetype index = 0; index < count; ++index) {
            QWidget* row = decisionsShown ? decisionListRow(m_environment, m_decisions[index], *m_records)
                                          : eventListRow(m_environment, m_events[index], *m_records);
            stack->addWidget(row);
            m_rows.append(row);
            // A rule goes between rows and not after the last: three rows give two dividers, one
            // row gives none.
            if (index + 1 < count) {
                stack->addWidget(new ui::HairlineRule(Qt::Horizontal, box));
                ++m_dividers;
            }
        }
        m_list = box;
    }
    // The box was made without a parent; the layout gives it the widget it is installed on, which
    // owns it until dropLater takes it out.
    m_listHost->addWidget(m_list);
}

void AuditPanelView::keep(QCoro::Task<void> task)
{
    // Finished tasks are cleared out whenever a new one arrives, so the list doesn't grow with
    // each refresh or walk. A task that ended without waiting is already ready and isn't stored at
    // all.
    std::erase_if(m_tasks, [](const QCoro::Task<void>& kept) { return kept.isReady(); });
    if (!task.isReady())
        m_tasks.push_back(std::move(task));
}

} // namespace quillmar::auditviews

#include "moc_AuditPanelView.cpp"
