/*
 * Shows one approval request as a card and turns the user's choice into a callback. The
 * constructor builds the header, the command or detail body, the expiry line, the buttons and a
 * hidden badge, leaving out parts the request or the callbacks don't call for. `refresh()` then
 * sets what depends on the clock, and a one-second timer repeats it while an undecided card with
 * an expiry is visible. Reject and Approve decide at once, while grants first pass through a
 * confirmation dialog. Every decision goes through `markDecided()`, which locks the card before
 * the host is called.
 */
#include "QuillmarUI/Approvals/ApprovalCard.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "QuillmarUI/Approvals/ApprovalDetailFactory.h"
#include "QuillmarUI/Approvals/ApprovalGrantCopy.h"
#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/CharacterView.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "models/Coding/Text.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

constexpr int kPadding = 16;

// Multiplies the alpha the colour already has: one at 0.5 scaled by 0.18 ends at 0.09, not 0.18.
QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The icon's frame, points.
constexpr int kIconSide = 40;

// The hand on a disc of the risk colour.
class RiskIcon final : public QWidget {
public:
    RiskIcon(QColor colour, QWidget* parent) : QWidget(parent), m_colour(std::move(colour))
    {
        // The same square as the character view that can stand in its place, so the titles start
        // at the same point with either icon.
        setFixedSize(kIconSide, kIconSide);
        hideFromAccessibility(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(m_colour, 0.18));
        painter.drawEllipse(QRectF(rect()));
        const double side = 18;
        // Centres the symbol: 18 points in a 40 point frame leave 11 on each side.
        painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2),
                           QMSymbols::pixmap(QStringLiteral("hand.raised.fill"), m_colour, side,
                                             QMSymbols::pixelRatio(painter)));
    }

private:
    QColor m_colour;
};

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(parent);
    // Without this QLabel guesses the format, and a title or concern that looks like markup would
    // be rendered, not shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    label->setText(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

void setLabelColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QFont headlineFont()
{
    return QMTypography::font(QMType::sectionHeader);
}

QFont cardCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

} // namespace

FilledActionButton::FilledActionButton(QMEnvironment& environment, QString text, QString symbol, QColor fill,
                                       std::optional<QColor> stroke, QColor foreground, bool large, QWidget* parent)
    : QAbstractButton(parent), m_environment(environment), m_symbol(std::move(symbol)), m_fill(std::move(fill)),
      m_stroke(std::move(stroke)), m_foreground(std::move(foreground)), m_large(large)
{
    setText(text);
    // The default spoken name. The grant buttons replace it after construction with a fuller
    // phrase.
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void FilledActionButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

QSize FilledActionButton::sizeHint() const
{
    const QFont font = m_large ? headlineFont() : cardCaptionFont();
    const QFontMetricsF metrics(font);
    // Padding, the symbol (as wide as the font's ascent), a gap of 6, the text, padding. The
    // vertical policy is Fixed, so the height given here is the height the button gets.
    const double width = 16 + metrics.ascent() + 6 + metrics.horizontalAdvance(text()) + 16;
    return {int(std::ceil(width)), m_large ? 44 : 36};
}

QSize FilledActionButton::minimumSizeHint() const
{
    // Narrower than most labels need, so a tight row can squeeze its buttons; `paintEvent()` then
    // elides the text.
    return {60, m_large ? 44 : 36};
}

void FilledActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled is tested first, so a disabled button is drawn at 0.4 whether or not it is down.
    if (!isEnabled())
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.7);
    // Scaling works about the origin, so the centre is moved there and back to make the button
    // shrink in place. With reduced motion a press dims the button but does not shrink it.
    if (isDown() && !m_environment.reduceMotion()) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(0.97, 0.97);
        painter.translate(-centre);
    }
    // With the focus the capsule draws smaller, so the ring has a gap of the card between it
    // and the fill: a ring on the fill's own edge is lost on a filled button.
    const double inset = hasFocus() ? kFocusInset : 1;
    const QRectF bounds = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, m_fill);
    if (m_stroke) {
        // A pen paints half its width on each side of the path. Moving the path in by 0.75 keeps
        // the 1.5 stroke inside the capsule.
        const QRectF inner = bounds.adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setPen(QPen(*m_stroke, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    const QFont font = m_large ? headlineFont() : cardCaptionFont();
    const QFontMetricsF metrics(font);
    const double side = std::round(metrics.ascent());
    // Symbol, gap and text are centred as one group. In a capsule 118 wide with a symbol of 14,
    // the text may take 118 - 16 - 14 - 6 = 82; a text of 50 makes a group of 70, which starts 35
    // left of the centre.
    const double textWidth = std::min(metrics.horizontalAdvance(text()), bounds.width() - 16 - side - 6);
    const double start = bounds.center().x() - (side + 6 + textWidth) / 2;
    painter.drawPixmap(QPointF(start, bounds.center().y() - side / 2),
                       QMSymbols::pixmap(m_symbol, m_foreground, side, QMSymbols::pixelRatio(painter)));
    painter.setFont(font);
    painter.setPen(m_foreground);
    // The extra point keeps rounding from eliding a text that just fits.
    painter.drawText(QRectF(start + side + 6, bounds.top(), textWidth + 1, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth + 1));
    if (hasFocus()) {
        // Back to full opacity, so the ring does not fade with a pressed button.
        painter.setOpacity(1);
        painter.setPen(QPen(QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0, height() / 2.0);
    }
}

// The base class is built before the members, so `request.risk` is read before `request` is moved
// into `m_request`. From there on the body must use `m_request`, as the parameter has been moved
// from.
ApprovalCard::ApprovalCard(QMEnvironment& environment, ApprovalRequest request, std::optional<Worker> worker,
                           Callbacks callbacks, std::optional<GrantAffordance> grant, bool confirmsBiometrics,
                           QWidget* parent)
    : QMGlassCard(environment, withAlpha(QMColor::risk(request.risk).resolve(), kTintOpacity),
                  QStringLiteral("approval"), parent),
      m_environment(environment), m_request(std::move(request)), m_worker(std::move(worker)),
      m_callbacks(std::move(callbacks)), m_grant(std::move(grant)), m_confirmsBiometrics(confirmsBiometrics),
      m_timer(this)
{
    // The title is redacted here as well as in the visible label, so a credential in it is not
    // spoken either.
    setAccessibleName(QStringLiteral("Approval request: ")
                      + oneLineForLayout(policy::CredentialRedactor::redact(m_request.title)));
    const QColor riskColour = QMColor::risk(m_request.risk).resolve();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // `iconCharacter()` dereferences `m_worker`, so the character needs a worker as well as the
    // feature switched on. Otherwise the risk icon stands in.
    if (WorkerCharacter::isEnabled() && m_worker) {
        m_characterIcon = new CharacterView(environment, iconCharacter(false), true, QMColor::paper.resolve(),
                                            CharacterFit::snug, {}, content);
        m_characterIcon->setFixedSize(kIconSide, kIconSide);
        header->addWidget(m_characterIcon, 0, Qt::AlignTop);
    } else {
        header->addWidget(new RiskIcon(riskColour, content), 0, Qt::AlignTop);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(oneLineForLayout(policy::CredentialRedactor::redact(m_request.title)),
                                 QMTypography::font(QMType::workerName),
                                 QMColor::ink.resolve(), content));
    titles->addWidget(new RiskChip(m_request.risk, content), 0, Qt::AlignLeft);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Body: the concern and the command.
    m_body = new QWidget(content);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(4);
    // The safety check stands above whatever the request asks; a detail the installed factory
    // reads (an extracted document) shows as its body in place of the command.
    if (m_request.concern && !m_request.concern->isEmpty()) {
        // The warning sign is for the eye; the accessible name says "Safety check" in its place.
        m_concern = plainLabel(QStringLiteral("⚠ ") + *m_request.concern, cardCaptionFont(), QMColor::caution.resolve(),
                               m_body);
        m_concern->setAccessibleName(QStringLiteral("Safety check: ") + *m_request.concern);
        body->addWidget(m_concern);
    }
    // A factory may return null for a request it has no view for, and the command block is then
    // built as it is without a factory.
    if (const ApprovalDetailFactory* factory = environment.approvalDetailFactory())
        m_detailBody = factory->detailBody(environment, m_request, m_body);
    if (m_detailBody)
        body->addWidget(m_detailBody);
    else
        buildCommandBlock(body);
    column->addWidget(m_body);

    // Expiry line.
    if (m_request.expiresAt) {
        // Created empty: the `refresh()` at the end of the constructor writes the first text and
        // colour. Without an expiry there is no such label, so later code tests `m_expiry` first.
        m_expiry = plainLabel(QString(), cardCaptionFont(), QMColor::inkSecondary.resolve(), content, false);
        m_expiry->setAccessibleDescription(QStringLiteral("Updates every second"));
        column->addWidget(m_expiry);
    }

    // Actions.
    m_actions = new QWidget(content);
    auto* actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto* primary = new QHBoxLayout;
    primary->setSpacing(8);
    const QColor danger = QMColor::danger.resolve();
    const QColor success = QMColor::success.resolve();
    m_reject = new FilledActionButton(environment, QStringLiteral("Reject"), QStringLiteral("xmark"), Qt::transparent,
                                      danger, danger, true, m_actions);
    // The lock tells the user before the press that this approval needs a biometric check.
    m_approve = new FilledActionButton(environment, QStringLiteral("Approve"),
                                       m_request.requiresBiometrics ? QStringLiteral("lock.fill")
                                                                    : QStringLiteral("checkmark"),
                                       success, std::nullopt, Qt::white, true, m_actions);
    if (m_request.requiresBiometrics)
        m_approve->setAccessibleDescription(QStringLiteral("Requires biometric confirmation"));
    connect(m_reject, &QAbstractButton::clicked, this, [this] { decide(Verdict::reject); });
    connect(m_approve, &QAbstractButton::clicked, this, [this] { decide(Verdict::approve); });
    primary->addWidget(m_reject);
    primary->addWidget(m_approve);
    actions->addLayout(primary);
    // Shown when the request needs biometrics that this card cannot confirm. `refresh()` keeps
    // Approve disabled in that case, and this line gives the reason.
    if (m_request.requiresBiometrics && !m_confirmsBiometrics) {
        m_biometrics = plainLabel(kBiometricsLine, cardCaptionFont(), QMColor::inkSecondary.resolve(), m_actions);
        actions->addWidget(m_biometrics);
    }
    // The row is added when at least one of the two callbacks is set, so a card without them has
    // no empty gap here.
    if (m_callbacks.onWhy || m_callbacks.onPauseWorker) {
        auto* secondary = new QHBoxLayout;
        secondary->setSpacing(8);
        const QColor tertiary = QMColor::inkTertiary().resolve();
        const QColor secondaryInk = QMColor::inkSecondary.resolve();
        if (m_callbacks.onWhy) {
            m_why = new FilledActionButton(environment, QStringLiteral("Ask Why"), QStringLiteral("questionmark.circle"),
                                           Qt::transparent, tertiary, secondaryInk, false, m_actions);
            // Asking why leaves the card undecided, so it can be pressed again and the request can
            // still be approved or rejected.
            connect(m_why, &QAbstractButton::clicked, this, [this] {
                if (!m_decided && m_callbacks.onWhy)
                    m_callbacks.onWhy();
            });
            secondary->addWidget(m_why);
        }
        if (m_callbacks.onPauseWorker) {
            m_pause = new FilledActionButton(environment, QStringLiteral("Pause Worker"), QStringLiteral("pause.circle"),
                                             Qt::transparent, tertiary, secondaryInk, false, m_actions);
            connect(m_pause, &QAbstractButton::clicked, this, [this] {
                if (!m_decided && m_callbacks.onPauseWorker)
                    m_callbacks.onPauseWorker();
            });
            secondary->addWidget(m_pause);
        }
        actions->addLayout(secondary);
    }
    if (m_grant) {
        // Built inside `m_actions`, so hiding the actions after a decision takes the grant section
        // with them.
        buildGrantSection(m_actions);
        actions->addWidget(m_grantSection);
    }
    column->addWidget(m_actions);

    // Decided badge.
    m_badge = plainLabel(QString(), headlineFont(), success, content, false);
    m_badge->setMinimumHeight(44);
    m_badge->hide();
    column->addWidget(m_badge);

    setContent(content);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ApprovalCard::refresh);
    // Sets whether Approve is enabled and fills the expiry line. The card is not visible yet, so
    // the timer does not start here; `showEvent()` sees to that.
    refresh();
}

// Counts the lines `text` takes when wrapped at `width`, by laying out each paragraph without
// drawing it. The text "a", an empty line and "b" give three paragraphs and, if none wraps, 1 + 1
// + 1 = 3.
int ApprovalCard::commandLineCount(const QString& text, const QFont& font, double width)
{
    int count = 0;
    QTextOption option;
    // The wrap rule QPlainTextEdit uses by default; another one would give a count that differs
    // from what the box shows.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A line takes up text once its width is set, and the next `createLine()` goes on from
            // where it ended. The width is kept at 1 or more.
            line.setLineWidth(std::max(1.0, width));
            ++lines;
        }
        layout.endLayout();
        // An empty paragraph still takes up one line in the box.
        count += std::max(1, lines);
    }
    return count;
}

void ApprovalCard::buildCommandBlock(QVBoxLayout* column)
{
    // A key, token or password in the command is not shown: the card says one was hidden, and
    // the agent still gets the command as it was judged.
    const QString redacted = policy::CredentialRedactor::redact(m_request.detail);
    if (redacted != m_request.detail) {
        m_hiddenKeyNote = plainLabel(kHiddenKeyNote.toString(), cardCaptionFont(), QMColor::inkSecondary.resolve(), m_body);
        column->addWidget(m_hiddenKeyNote);
    }
    m_command = new QPlainTextEdit(m_body);
    // Marks are made visible after the comparison above, so a command that merely holds such marks
    // does not bring up the hidden-key note.
    const QString shown = text::withVisibleMarks(redacted);
    m_command->setPlainText(shown);
    m_command->setReadOnly(true);
    // Comes after `setReadOnly()`, which sets interaction flags of its own and would drop
    // selection by keyboard.
    m_command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_command->setFont(QMTypography::font(QMType::diffCode));
    m_command->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_command->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_command->setFrameShape(QFrame::NoFrame);
    // Tab passes the box by and goes on to the buttons; a click still focuses it for selecting
    // text.
    m_command->setFocusPolicy(Qt::ClickFocus);
    // Uses the shown text, so a screen reader gets the redacted command too.
    m_command->setAccessibleName(QStringLiteral("Command: ") + shown);
    QPalette commandPalette = m_command->palette();
    commandPalette.setColor(QPalette::Base, QMColor::surface.resolve());
    commandPalette.setColor(QPalette::Text, QMColor::ink.resolve());
    m_command->setPalette(commandPalette);
    m_command->document()->setDocumentMargin(8);
    // Wrapped at its width, not at its line breaks alone: a narrow card (the inspector open)
    // wraps a long command onto more lines, and the box grows with them.
    m_command->installEventFilter(this);
    fitCommand();
    column->addWidget(m_command);
}

// Sets the box's height from the number of lines its text takes at the present width. Does nothing
// on a card whose body comes from the detail factory, as that one has no command box.
void ApprovalCard::fitCommand()
{
    if (!m_command)
        return;
    const double margin = m_command->document()->documentMargin();
    // The width inside the frame, as if no scroll bar showed (none does up to the cap). Before
    // the first layout the box has no width of its own: the line breaks decide.
    const int inside = m_command->contentsRect().width();
    // With the margin of 8 the measured way needs an inside width above 17. Until then a command
    // with two line breaks counts as 3 lines.
    const int lines = m_command->testAttribute(Qt::WA_Resized) && inside > 2 * margin + 1
                          ? commandLineCount(m_command->toPlainText(), m_command->font(), inside - 2 * margin)
                          : int(m_command->toPlainText().count(u'\n') + 1);
    const double lineHeight = QFontMetricsF(m_command->font()).lineSpacing();
    // Beyond `kCommandLines` the box stops growing and scrolls.
    const int shown = std::clamp(lines, 1, kCommandLines);
    // Three lines of 16 with a margin of 8 and no frame give 48 + 16 + 0 + 6 = 70.
    const int height = int(std::ceil(shown * lineHeight + 2 * margin + 2 * m_command->frameWidth() + 6));
    // Setting the height resizes the box, and the event filter then calls this method again. The
    // second call finds the height already right and stops there.
    if (m_command->minimumHeight() != height || m_command->maximumHeight() != height)
        m_command->setFixedHeight(height);
}

bool ApprovalCard::eventFilter(QObject* watched, QEvent* event)
{
    // Refits but does not swallow the event, so the box still handles its own resize.
    if (watched == m_command && event->type() == QEvent::Resize)
        fitCommand();
    return QMGlassCard::eventFilter(watched, event);
}

// Fills the section from `m_grant`, which must be set. Its value is either a refusal, shown as a
// sentence, or the list of scopes on offer, which becomes a row of buttons if it is not empty and
// the host takes grants.
void ApprovalCard::buildGrantSection(QWidget* parent)
{
    m_grantSection = new QWidget(parent);
    auto* section = new QVBoxLayout(m_grantSection);
    section->setContentsMargins(0, 2, 0, 0);
    section->setSpacing(4);
    section->addWidget(new HairlineRule(Qt::Horizontal, m_grantSection));
    const QColor success = QMColor::success.resolve();
    if (const auto* refusal = std::get_if<ApprovalGrantMirror::Refusal>(&m_grant->value)) {
        m_refusal = plainLabel(ApprovalGrantCopy::refusalSentence(*refusal), cardCaptionFont(),
                               QMColor::inkTertiary().resolve(), m_grantSection);
        section->addWidget(m_refusal);
    } else if (const auto& scopes = std::get<QList<GrantScope>>(m_grant->value);
               !scopes.isEmpty() && m_callbacks.onGrant) {
        section->addWidget(plainLabel(ApprovalGrantCopy::rowTitle, cardCaptionFont(), QMColor::inkSecondary.resolve(),
                                      m_grantSection));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (const GrantScope scope : scopes) {
            auto* button = new FilledActionButton(m_environment, ApprovalGrantCopy::scopeButtonTitle(scope),
                                                  QStringLiteral("infinity"), Qt::transparent, success, success, false,
                                                  m_grantSection);
            button->setAccessibleName(ApprovalGrantCopy::scopeAccessibilityLabel(scope));
            button->setAccessibleDescription(ApprovalGrantCopy::confirmMessage(scope));
            // Captures the scope by value, because the loop variable is gone by the time the
            // button is clicked. The click opens a question and grants nothing yet.
            connect(button, &QAbstractButton::clicked, this, [this, scope] { askScope(scope); });
            m_scopeButtons.append(button);
            row->addWidget(button);
        }
        // Offered beside the scopes, when the host handles it and the request itself can be
        // mirrored.
        if (m_callbacks.onAlways && ApprovalGrantMirror::isMirrorable(m_request)) {
            m_everyTime = new FilledActionButton(m_environment, ApprovalGrantCopy::everyTimeButtonTitle,
                                                 QStringLiteral("infinity"), Qt::transparent, success, success, false,
                                                 m_grantSection);
            m_everyTime->setAccessibleName(QStringLiteral("Approve, and allow this ") + ApprovalGrantCopy::everyTimePhrase);
            m_everyTime->setAccessibleDescription(ApprovalGrantCopy::everyTimeConfirmMessage);
            connect(m_everyTime, &QAbstractButton::clicked, this, &ApprovalCard::askAlways);
            row->addWidget(m_everyTime);
        }
        section->addLayout(row);
    }
}

bool ApprovalCard::isExpired() const
{
    // A request without an expiry never expires. The moment itself counts as expired: with 0
    // seconds left the result is true.
    return m_request.expiresAt && m_request.expiresAt->secondsSince(m_environment.clock().now()) <= 0;
}

// Changes the wording alone; pairing a phone does not enable Approve on this card.
void ApprovalCard::setPhonePaired(bool paired)
{
    if (m_biometrics)
        m_biometrics->setText(paired ? kBiometricsLine : kNoPhoneLine);
}

// Brings the card in line with the clock. Runs at construction, on each show and on each timer
// tick, so it must give the same result when repeated.
void ApprovalCard::refresh()
{
    const bool expired = isExpired();
    if (m_expiry && !m_decided) {
        if (expired) {
            m_expiry->setText(QStringLiteral("✕ Expired — request auto-declined"));
            setLabelColour(m_expiry, QMColor::danger.resolve());
        } else {
            const double remaining = m_request.expiresAt->secondsSince(m_environment.clock().now());
            m_expiry->setText(QStringLiteral("Expires in ") + QMRelativeTime::clock(remaining));
            // The last half minute turns red: 29 seconds left is danger, exactly 30 is still the
            // quiet colour.
            setLabelColour(m_expiry, (remaining < 30 ? QMColor::danger : QMColor::inkSecondary).resolve());
        }
    }
    const bool biometricsBlocked = m_request.requiresBiometrics && !m_confirmsBiometrics;
    // Worked out afresh from all three conditions, so no earlier tick can leave Approve enabled
    // past the expiry.
    m_approve->setEnabled(!m_decided && !expired && !biometricsBlocked);
    if (m_grantSection)
        m_grantSection->setVisible(!expired);
    updateTimer();
}

void ApprovalCard::updateTimer()
{
    // All three must hold. A card without an expiry has nothing to count down, and a decided one
    // has its expiry line hidden.
    const bool run = isVisible() && !m_decided && m_request.expiresAt.has_value();
    // A timer that is already running is left alone, since starting it again would push back the
    // next tick.
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run && m_timer.isActive())
        m_timer.stop();
}

void ApprovalCard::showEvent(QShowEvent* event)
{
    QMGlassCard::showEvent(event);
    // The haptic marks the first appearance; scrolling to another page and back does not play it
    // again.
    if (!m_appeared) {
        m_appeared = true;
        QMHaptics::play(m_environment, m_request.risk == RiskLevel::critical ? QMHaptics::Semantic::critical
                                                                             : QMHaptics::Semantic::warning);
    }
    // No ticks ran while the card was hidden, so the countdown may be out of date. This also
    // starts the timer.
    refresh();
}

void ApprovalCard::hideEvent(QHideEvent* event)
{
    QMGlassCard::hideEvent(event);
    updateTimer();
}

// Needs `m_worker` to be set. The alert pose serves both for a pending card and for a rejected
// one; approval alone gets the wink.
WorkerCharacter ApprovalCard::iconCharacter(bool approved) const
{
    using character::StateId;
    WorkerCharacter character = WorkerCharacter::init(*m_worker, m_environment.placementFacts());
    character.expression = WorkerCharacter::ExpressionId::surpris;
    character.action = approved ? WorkerCharacter::Action{StateId::wink, std::nullopt}
                                : WorkerCharacter::Action{StateId::alert, StateId::wide};
    return character;
}

// Turns the card into its final state. It does not check for an earlier decision, so each caller
// tests `m_decided` before calling it, and there is no way back to undecided.
void ApprovalCard::markDecided(Verdict verdict)
{
    m_decided = verdict;
    // The search goes through all descendants, so buttons inside a detail body are disabled too,
    // not just the card's own.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setEnabled(false);
    m_body->hide();
    if (m_expiry)
        m_expiry->hide();
    m_actions->hide();
    const bool approved = verdict == Verdict::approve;
    m_badge->setText(approved ? QStringLiteral("✔ Approved") : QStringLiteral("✖ Rejected"));
    m_badge->setAccessibleName(approved ? QStringLiteral("Approved") : QStringLiteral("Rejected"));
    setLabelColour(m_badge, (approved ? QMColor::success : QMColor::danger).resolve());
    m_badge->show();
    if (m_characterIcon)
        m_characterIcon->setCharacter(iconCharacter(approved));
    updateTimer();
    // Played for a rejection as well: it confirms that the choice was taken, not which one it was.
    QMHaptics::play(m_environment, QMHaptics::Semantic::success);
}

void ApprovalCard::decide(Verdict verdict)
{
    // Decided first: a second press in the same turn finds the card decided and calls nothing.
    if (m_decided)
        return;
    markDecided(verdict);
    // Called last, so the card already shows the outcome when the host's code runs.
    if (m_callbacks.onDecision)
        m_callbacks.onDecision(verdict);
}

// Approves the request and grants the scope in one go. The host hears of it through `onGrant`
// alone, not `onDecision`, so its handler has to cover the approval too.
void ApprovalCard::confirmGrant(GrantScope scope)
{
    // Tested again after `askScope()`, because the card can have been decided while the dialog was
    // open.
    if (m_decided)
        return;
    markDecided(Verdict::approve);
    if (m_callbacks.onGrant)
        m_callbacks.onGrant(scope);
}

// Like `confirmGrant()`, this reports through its own callback, `onAlways`, and `onDecision` is
// not called.
void ApprovalCard::confirmAlways()
{
    if (m_decided)
        return;
    markDecided(Verdict::approve);
    if (m_callbacks.onAlways)
        m_callbacks.onAlways();
}

void ApprovalCard::askScope(GrantScope scope)
{
    if (m_decided)
        return;
    QMHaptics::play(m_environment, QMHaptics::Semantic::warning);
    // Nothing is decided yet: cancelling the dialog leaves the card as it was, with its buttons
    // still working.
    openConfirmation(ApprovalGrantCopy::confirmTitle(scope), ApprovalGrantCopy::confirmMessage(scope),
                     [this, scope] { confirmGrant(scope); });
}

void ApprovalCard::askAlways()
{
    if (m_decided)
        return;
    QMHaptics::play(m_environment, QMHaptics::Semantic::warning);
    openConfirmation(ApprovalGrantCopy::everyTimeConfirmTitle, ApprovalGrantCopy::everyTimeConfirmMessage,
                     [this] { confirmAlways(); });
}

void ApprovalCard::openConfirmation(const QString& title, const QString& message, std::function<void()> confirm)
{
    // One question at a time: a further request is dropped while a dialog is up.
    if (m_dialog)
        return;
    auto* box = new QMessageBox(this);
    // The box is made anew for each question and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* accept = box->addButton(ApprovalGrantCopy::confirmButton, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Return cancels: a grant is only ever confirmed by choosing it.
    box->setDefaultButton(cancel);
    // Escape counts as Cancel and confirms nothing. With the card as context, the connection ends
    // if the card is destroyed, so the captured callback cannot run on a card that is gone.
    connect(box, &QMessageBox::buttonClicked, this, [accept, confirm = std::move(confirm)](QAbstractButton* clicked) {
        if (clicked == accept)
            confirm();
    });
    m_dialog = box;
    // Returns at once and does not wait for an answer, so the expiry timer keeps ticking behind
    // the dialog and the choice arrives through `buttonClicked`.
    box->open();
}

} // namespace quillmar::ui

#include "moc_ApprovalCard.cpp"
