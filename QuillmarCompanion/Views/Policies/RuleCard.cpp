/*
 * Builds the card of one policy rule from its Setup and passes the user's actions on through the
 * callbacks in it. The constructor lays out header, match block and footer in one go, and adds the
 * buttons and the verdict picker only for a rule whose source is the policy file. No rule is
 * changed here: a click just calls the matching callback. After construction the card itself keeps
 * up only two things, the reject tint when the palette changes and the stripe's place when the
 * size does, while its own labels cut their text again at each new width.
 */
#include "QuillmarCompanion/Views/Policies/RuleCard.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/RulePattern.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::policyviews {

using policy::AgentsPolicyLoader;

namespace {

constexpr int kCardInset = 16;
constexpr int kCardSpacing = 8;
constexpr int kMatchInset = 8;
constexpr int kStripeWidth = 3;
constexpr int kStripeInset = 8;

// A label whose text is cut to `lines` lines of its width (in the middle or at the end), in a
// colour token resolved when it paints.
class LinesLabel final : public QLabel {
public:
    // The constructor cuts for a guessed width of 400, so there is text to measure before the
    // first resize gives the real width. The font must be set before that, since the cut measures
    // with it.
    LinesLabel(QString text, const QFont& font, const ui::QMColorToken& colour, int lines, Qt::TextElideMode mode,
               QWidget* parent)
        : QLabel(parent), m_full(std::move(text)), m_colour(colour), m_lines(lines), m_mode(mode)
    {
        setFont(font);
        // Rule text may contain angle brackets; as plain text the label shows them as typed rather
        // than reading them as markup.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // With its width hint ignored, a long label or pattern can't push the card wider; the
        // label takes the width the layout gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(m_full);
        cut(400);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        cut(width());
    }
    void paintEvent(QPaintEvent* event) override
    {
        const QColor colour = m_colour.resolve();
        // Setting a palette asks for another repaint, so it is done only when the colour differs;
        // without this test each paint would trigger the next. The base class then paints with the
        // new palette in the same pass.
        if (palette().color(QPalette::WindowText) != colour) {
            QPalette own = palette();
            own.setColor(QPalette::WindowText, colour);
            own.setColor(QPalette::Text, colour);
            setPalette(own);
        }
        QLabel::paintEvent(event);
    }

private:
    // Treats all the lines as one long strip and shortens the text to that. Two lines of 400 with
    // an average character width of 7 leave 800 - 56 = 744; a label still only 10 wide would come
    // to -36 and gets the floor of 40. This is a budget of width and not a count of wrapped lines.
    void cut(int width)
    {
        // Each line loses a little to wrapping at word ends.
        const int budget = std::max(40, m_lines * width - m_lines * fontMetrics().averageCharWidth() * 4);
        // Starts from the full text and not from the text now shown, so a label made wider gets
        // back what an earlier cut removed.
        const QString shown = fontMetrics().elidedText(m_full, m_mode, budget);
        // A new text makes the label ask for layout again, which can resize it and lead back here;
        // skipping an unchanged text ends that round.
        if (shown != text())
            setText(shown);
    }

    QString m_full;
    ui::QMColorToken m_colour;
    int m_lines;
    Qt::TextElideMode m_mode;
};

// The match block's background: the surface colour at 0.6, corners of 8.
class MatchBlock final : public QWidget {
public:
    explicit MatchBlock(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ui::QMColor::surface.resolve();
        fill.setAlphaF(float(fill.alphaF() * 0.6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The coloured bar at the left edge of a rejecting rule's card. It lies over the card outside any
// layout, so RuleCard::resizeEvent must place it, and it lets mouse events through to what is
// beneath.
class RejectStripe final : public QWidget {
public:
    explicit RejectStripe(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::QMColor::danger.resolve());
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
    }
};

// Drawn in the colour in force when it paints, so a switch of the appearance reaches it.
QWidget* symbolLabel(const QString& symbol, const ui::QMColorToken& colour, QWidget* parent)
{
    const int side = QFontMetrics(captionFont()).height();
    return new ui::SymbolMark(symbol, side, colour, 16, parent);
}

// A rejecting rule's card wears the critical colour at 0.16, as the appearance has it now.
QColor rejectTint()
{
    QColor critical = ui::QMColor::critical.resolve();
    // The factor scales the alpha the token already has: an opaque colour ends at 0.16, a
    // half-transparent one at 0.08.
    critical.setAlphaF(float(critical.alphaF() * 0.16));
    return critical;
}

// A match block row: the symbol, the caption in a column 62 wide, the value.
QWidget* matchRow(const QString& symbol, const QString& caption, QLabel* value)
{
    // The row has no parent yet; it gets one when the caller adds it to the match block's layout.
    // The value label likewise arrives without a parent and is taken over by the row.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Symbol and caption are held at the top, so they stay beside the first line of a pattern that
    // wraps over several.
    layout->addWidget(symbolLabel(symbol, ui::QMColor::inkTertiary(), row), 0, Qt::AlignTop);
    auto* title = new ui::TokenLabel(caption.toUpper(), capsFont(), ui::QMColor::inkTertiary(), row);
    title->setFixedWidth(62);
    layout->addWidget(title, 0, Qt::AlignTop);
    value->setParent(row);
    layout->addWidget(value, 1);
    return row;
}

} // namespace

// Removes at most one prefix, because the first that fits returns. The test is case-sensitive, a
// label that is nothing but the prefix gives an empty string, and the rule's own label keeps its
// prefix.
QString RuleCard::displayLabel(const PolicyRule& rule)
{
    for (const QStringView prefix : {AgentsPolicyLoader::policyFileLabelPrefix, AgentsPolicyLoader::agentsLabelPrefix}) {
        if (rule.label.startsWith(prefix))
            return rule.label.sliced(prefix.size());
    }
    return rule.label;
}

// Chooses words only; the card doesn't decide what a broken pattern matches. The warning turns on
// the verdict: autoApprove gets the "never matches" text and every other verdict the "every
// action" text, so a new verdict would fall under the second.
QString RuleCard::brokenPatternText(PolicyVerdict verdict)
{
    return verdict == PolicyVerdict::autoApprove
               ? QStringLiteral("Never matches \u2014 the pattern doesn't compile")
               : QStringLiteral("Applies to every action \u2014 the pattern doesn't compile");
}

RuleCard::RuleCard(ui::QMEnvironment& environment, Setup setup, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_setup(std::move(setup))
{
    // Refers into m_setup, since the setup parameter has been moved from by now.
    const PolicyRule& rule = m_setup.rule;
    const bool rejects = rule.verdict == PolicyVerdict::autoReject;
    const bool editable = m_setup.source == RuleSource::file;
    // Symbol, title, tint and risk come from the editor sheet's own table, so card and sheet
    // describe a verdict alike.
    const VerdictPresentation verdict = RuleEditorSheet::verdictPresentation(rule.verdict);
    setAccessibleName(displayLabel(rule));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ui::PanelCard(m_environment, rejects ? std::optional(rejectTint()) : std::nullopt, this);
    outer->addWidget(m_card);
    auto* inside = new QWidget;
    m_card->setContent(inside);
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    column->setSpacing(kCardSpacing);

    // Header: order, name, badge, risk.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QFont orderFont = ui::QMTypography::font(ui::QMType::progressValue);
    m_order = new ui::TokenLabel(QString::number(m_setup.order), orderFont, ui::QMColor::inkTertiary(), m_card);
    // Right-aligned in a column at least 18 wide, so the names of neighbouring cards start at the
    // same place as long as the number fits.
    m_order->setMinimumWidth(18);
    m_order->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_order, 0, Qt::AlignTop);
    // The prefix is taken off the raw label first and hidden characters are marked afterwards; the
    // other way round, marking could alter the very text the prefix is compared with.
    m_title = new LinesLabel(shownText(displayLabel(rule)), ui::QMTypography::font(ui::QMType::workerName),
                             ui::QMColor::ink, 2, Qt::ElideRight, m_card);
    header->addWidget(m_title, 1, Qt::AlignTop);
    header->addSpacing(8);
    // Rules from the policy file and from other sources get no badge. A rule of another source is
    // still recognisable as fixed by the "Read-only" in its footer.
    if (m_setup.source == RuleSource::builtIn || m_setup.source == RuleSource::agents) {
        const bool builtIn = m_setup.source == RuleSource::builtIn;
        m_badge = new PolicyCapsule(builtIn ? QStringLiteral("lock.fill") : QStringLiteral("doc.plaintext"),
                                    builtIn ? QStringLiteral("Built-in") : QStringLiteral("AGENTS.md"),
                                    {.ink = ui::QMColor::inkSecondary,
                                     .tint = ui::QMColor::inkSecondary,
                                     .fillOpacity = 0.12,
                                     .lineOpacity = std::nullopt,
                                     .horizontalInset = 4,
                                     .verticalInset = 2,
                                     .spacing = 2},
                                    m_card);
        header->addWidget(m_badge, 0, Qt::AlignTop);
    }
    m_risk = new ui::RiskChip(verdict.risk, m_card);
    header->addWidget(m_risk, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addWidget(buildMatchBlock());

    // Footer: the verdict chip, then the buttons or "Read-only".
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_chip = new PolicyCapsule(verdict.symbol, verdict.title,
                               {.ink = verdict.tint, .tint = verdict.tint, .fillOpacity = 0.15, .lineOpacity = 0.35},
                               m_card);
    footer->addWidget(m_chip, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    if (editable) {
        m_edit = new RuleIconButton(QStringLiteral("slider.horizontal.3"), ui::QMColor::inkSecondary,
                                    QStringLiteral("Edit this rule"), m_card);
        m_up = new RuleIconButton(QStringLiteral("chevron.up"), ui::QMColor::inkSecondary,
                                  QStringLiteral("Move earlier (evaluated sooner)"), m_card);
        m_down = new RuleIconButton(QStringLiteral("chevron.down"), ui::QMColor::inkSecondary,
                                    QStringLiteral("Move later (evaluated after)"), m_card);
        m_delete = new RuleIconButton(QStringLiteral("trash"), ui::QMColor::danger,
                                      QStringLiteral("Delete this rule"), m_card);
        // The limits come from the rule's place among all the rules listed. Of three, the first
        // can't move up and the third can't move down; a single rule has both buttons disabled.
        m_up->setEnabled(m_setup.canMoveUp);
        m_down->setEnabled(m_setup.canMoveDown);
        // Each connection keeps its own copy of the callback, so changing m_setup later would not
        // reach these buttons. The test is needed because calling an empty std::function throws; a
        // callback left unset makes the button do nothing.
        const auto wire = [this](RuleIconButton* button, const std::function<void()>& action) {
            connect(button, &QAbstractButton::clicked, this, [action] {
                if (action)
                    action();
            });
        };
        wire(m_edit, m_setup.onEdit);
        wire(m_up, m_setup.onMoveUp);
        wire(m_down, m_setup.onMoveDown);
        wire(m_delete, m_setup.onDelete);
        for (RuleIconButton* button : {m_edit, m_up, m_down, m_delete})
            footer->addWidget(button, 0, Qt::AlignVCenter);
    } else {
        m_readOnly = new ui::TokenLabel(QStringLiteral("Read-only"), capsFont(), ui::QMColor::inkTertiary(), m_card);
        footer->addWidget(m_readOnly, 0, Qt::AlignVCenter);
    }
    column->addLayout(footer);

    if (editable) {
        auto* section = new QVBoxLayout;
        section->setSpacing(4);
        section->addWidget(new ui::TokenLabel(QStringLiteral("VERDICT"), capsFont(), ui::QMColor::inkTertiary(), m_card));
        QStringList segments;
        int current = -1;
        for (const VerdictSegment& segment : RuleEditorSheet::verdictSegments()) {
            // The size is read before the segment is appended, so it equals this segment's index:
            // a match on the third finds two entries and gives 2. Without a match -1 remains, and
            // setCurrent() then chooses nothing.
            if (segment.verdict == rule.verdict)
                current = int(segments.size());
            segments.append(segment.text);
        }
        m_picker = new SegmentedPicker(QStringLiteral("Verdict"), segments, m_card);
        m_picker->setCurrent(current);
        // The picker's index is used directly as an index into verdictSegments(), so the segments
        // must be added above in that list's order, with none skipped. Unlike the buttons, this
        // handler reads its callback from m_setup at the time of the click.
        connect(m_picker, &SegmentedPicker::chosen, this, [this](int index) {
            if (m_setup.onSetVerdict)
                m_setup.onSetVerdict(RuleEditorSheet::verdictSegments().at(index).verdict);
        });
        section->addWidget(m_picker);
        column->addLayout(section);
    }

    if (rejects) {
        // A child of the whole widget and not of m_card, raised so that the card's background
        // doesn't cover it.
        m_stripe = new RejectStripe(this);
        m_stripe->raise();
    }
}

RuleCard::~RuleCard() = default;

// Shows a row for each condition the matcher sets, or a single line when it sets neither. It runs
// from the constructor once m_card exists, because the block is created as its child.
QWidget* RuleCard::buildMatchBlock()
{
    const PolicyRule::Matcher& matcher = m_setup.rule.matcher;
    auto* block = new MatchBlock(m_card);
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(kMatchInset, kMatchInset, kMatchInset, kMatchInset);
    rows->setSpacing(4);
    if (matcher.actionKind) {
        m_action = new ui::TokenLabel(shownText(*matcher.actionKind), monoFont(), ui::QMColor::ink);
        rows->addWidget(matchRow(QStringLiteral("bolt.fill"), QStringLiteral("Action"), m_action));
    }
    if (matcher.commandRegex) {
        // The slashes are added for display and are no part of the pattern: `git push` shows as
        // `/git push/`. Cutting in the middle keeps both the start and the end of a long pattern
        // in view.
        m_pattern = new LinesLabel(u'/' + shownText(*matcher.commandRegex) + u'/', monoFont(), ui::QMColor::ink, 3,
                                   Qt::ElideMiddle, nullptr);
        m_pattern->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(matchRow(QStringLiteral("text.magnifyingglass"), QStringLiteral("Matches"), m_pattern));
        // Compiles the pattern as stored and not the shown text, whose slashes and visible marks
        // would make it a different expression.
        if (!policy::compileRulePattern(*matcher.commandRegex).compiles()) {
            m_broken = new ui::TokenLabel(brokenPatternText(m_setup.rule.verdict), captionFont(),
                                          ui::QMColor::attention, block);
            m_broken->setWordWrap(true);
            rows->addWidget(m_broken);
        }
    }
    if (!matcher.actionKind && !matcher.commandRegex) {
        m_any = new ui::TokenLabel(QStringLiteral("Matches any action"), captionFont(), ui::QMColor::inkTertiary(),
                                   block);
        rows->addWidget(m_any);
    }
    return block;
}

// The card's tint is handed over as a finished colour and not as a token, so it would keep the old
// appearance's colour if it weren't set again here. Cards with other verdicts have no tint to
// renew.
void RuleCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The appearance was switched: the card's tint is taken again in its colours.
    if (event->type() == QEvent::PaletteChange && m_setup.rule.verdict == PolicyVerdict::autoReject)
        m_card->setTint(rejectTint());
}

void RuleCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bar stops 8 short of the top and the bottom: a card 100 high gets one 84 high, starting
    // at 8. Below a height of 16 the difference would be negative, so it is held at 0.
    if (m_stripe)
        m_stripe->setGeometry(0, kStripeInset, kStripeWidth, std::max(0, height() - 2 * kStripeInset));
}

} // namespace quillmar::policyviews

#include "moc_RuleCard.cpp"
