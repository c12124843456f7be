/*
 * Draws the home surface's widgets with colours from QMColor tokens and glass from QMGlassCard. A
 * glass button makes whatever is put in its column part of one click target, and the case card
 * fills that column once from the group it is given. The approval card decides nothing itself:
 * clicks go out through callbacks, and setDeciding and setPhonePaired are how its owner changes
 * what the buttons and the phone line show. The prompt field reports Return as a signal and sets
 * its height from its text, while the spinner ties its animation to being shown.
 */
#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"

#include "QuillmarCompanion/Views/Shell/Home/HomePanelModel.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QPainter>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::shell {

namespace {

QFont mediumBody()
{
    QFont font = workerviews::WorkerFonts::body();
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

// Resolves the caution colour anew at each call, so nothing holds an old value. setAlphaF replaces
// the colour's own alpha instead of multiplying it: 0.16 gives about 41 of 255.
QColor approvalWash()
{
    QColor wash = ui::QMColor::caution.resolve();
    wash.setAlphaF(0.16f);
    return wash;
}

// --- GlassButton

GlassButton::GlassButton(ui::QMEnvironment& environment, std::optional<QColor> tint, QWidget* parent)
    : QAbstractButton(parent), m_environment(environment), m_tint(std::move(tint)),
      m_pressable(new ui::QMPressable(this, environment)), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(4);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize GlassButton::sizeHint() const
{
    return m_column->sizeHint();
}

QSize GlassButton::minimumSizeHint() const
{
    return m_column->minimumSize();
}

// Runs as each child is attached, so a label made later is covered too. Direct children are
// enough, since Qt then passes over their descendants as well. The event can come while the child
// is still being constructed, so only its QWidget part may be touched.
void GlassButton::childEvent(QChildEvent* event)
{
    QAbstractButton::childEvent(event);
    // The whole card is the click target.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlassButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Comes before the drawing, so that the glass and the ring both take what the pressed state
    // sets on the painter.
    m_pressable->apply(painter);
    ui::QMGlassCard::paintGlass(painter, QRectF(rect()), m_tint, m_environment.reduceTransparency());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 2));
        // The pen is 2 wide and centred on its path, so the path is drawn in by 1: the stroke
        // covers 0 to 2 from the edge and is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ui::QMGlassCard::kCorner,
                                ui::QMGlassCard::kCorner);
    }
}

// --- HomeCaseCard

HomeCaseCard::HomeCaseCard(ui::QMEnvironment& environment, const SessionGroup& group, QWidget* parent)
    : GlassButton(environment, std::nullopt, parent), m_id(group.id)
{
    const SessionActivity activity = group.activity();
    const QString status = HomePanelModel::caseStatusLine(group);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // The dot sits in the middle of a box 10 wide, so the name begins at 10 + 8 = 18 from the
    // column's left edge whatever size the dot asks for.
    auto* frame = new QWidget(this);
    frame->setFixedWidth(10);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_dot = new ui::StatusDot(environment, ui::SessionTints::tint(activity).resolve(), 7,
                              HomePanelModel::dotPulses(activity), frame);
    frameLayout->addWidget(m_dot, 0, Qt::AlignCenter);
    top->addWidget(frame);
    top->addWidget(new ui::ElidedLabel(HomePanelModel::peerLine(group.name), mediumBody(),
                                       [] { return ui::QMColor::ink; }, this),
                   1);
    column()->addLayout(top);
    m_status = new ui::ElidedLabel(HomePanelModel::peerLine(status), workerviews::WorkerFonts::caption(),
                                   [] { return ui::QMColor::inkSecondary; }, this);
    column()->addWidget(m_status);
    m_relative = new ui::ElidedLabel(ui::QMRelativeDate::named(group.lastActivityAt, environment.clock()),
                                     workerviews::WorkerFonts::caption(), [] { return ui::QMColor::inkTertiary(); },
                                     this);
    column()->addWidget(m_relative);
    setAccessibleName(HomePanelModel::peerLine(group.name) + u", " + status + u". Opens the case.");
}

QString HomeCaseCard::statusText() const
{
    return m_status->text();
}

QString HomeCaseCard::relativeText() const
{
    return m_relative->text();
}

// --- HomeApprovalCard

namespace {

// The card's title and subtitle as one plain button.
class TextButton final : public QAbstractButton {
public:
    explicit TextButton(QWidget* parent) : QAbstractButton(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setFocusPolicy(Qt::StrongFocus);
    }
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // QAbstractButton leaves painting to its subclasses. The labels inside draw themselves, so
        // only the focus ring is left to draw.
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

} // namespace

// Makes the text side and the buttons before calling setPhonePaired and setDeciding, because both
// write to those widgets. Whether the phone is needed is fixed for the card's life; pairing and
// deciding can change later through the setters.
HomeApprovalCard::HomeApprovalCard(ui::QMEnvironment& environment, const ApprovalRequest& request,
                                   const QString& subtitle, bool deciding, bool phonePaired, Actions actions,
                                   QWidget* parent)
    : QWidget(parent), m_environment(environment), m_id(request.id), m_phoneOnly(request.requiresBiometrics)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    m_text = new TextButton(this);
    auto* texts = new QVBoxLayout(m_text);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title = new ui::ElidedLabel(HomePanelModel::peerLine(request.title), mediumBody(),
                                  [] { return ui::QMColor::ink; }, m_text);
    m_subtitle = new ui::ElidedLabel(HomePanelModel::peerLine(subtitle), workerviews::WorkerFonts::caption(),
                                     [] { return ui::QMColor::inkSecondary; }, m_text);
    // approvalSubtitle puts a listed worker's name before the detail; cutting the middle keeps
    // that name and the end of the detail in sight.
    m_subtitle->setElideMode(Qt::ElideMiddle);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // Why Approve may be locked, said where the button is: the safety review's concern and
    // where the request can be approved instead.
    if (request.concern && !request.concern->isEmpty()) {
        m_concern = new ui::TokenLabel(QStringLiteral("\u26A0 ") + *request.concern, workerviews::WorkerFonts::caption(),
                                       ui::QMColor::caution, m_text);
        // Plain text keeps markup in the concern from being rendered; a label would otherwise
        // guess the format from the text.
        m_concern->setTextFormat(Qt::PlainText);
        // A label inside a button takes over the button's background role and, with it, ButtonText
        // for its words; naming WindowText makes it draw in the colour set for that role.
        m_concern->setForegroundRole(QPalette::WindowText);
        m_concern->setWordWrap(true);
        m_concern->setAccessibleName(QStringLiteral("Safety check: ") + *request.concern);
        texts->addWidget(m_concern);
    }
    if (m_phoneOnly) {
        m_phoneLine = new ui::TokenLabel(QString(), workerviews::WorkerFonts::caption(), ui::QMColor::inkSecondary, m_text);
        m_phoneLine->setTextFormat(Qt::PlainText);
        m_phoneLine->setForegroundRole(QPalette::WindowText);
        m_phoneLine->setWordWrap(true);
        texts->addWidget(m_phoneLine);
    }
    m_text->setToolTip(QStringLiteral("Open this worker in Fleet"));
    m_text->setAccessibleName(HomePanelModel::peerLine(request.title));
    connect(m_text, &QAbstractButton::clicked, this, [open = actions.openWorker] {
        if (open)
            open();
    });
    row->addWidget(m_text, 1, Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const QColor secondary = ui::QMColor::inkSecondary.resolve();
    m_deny = new ui::FilledActionButton(environment, QStringLiteral("Deny"), QStringLiteral("xmark"), Qt::transparent, secondary,
                                        ui::QMColor::ink.resolve(), false, this);
    m_approve = new ui::FilledActionButton(environment, QStringLiteral("Approve"),
                                           m_phoneOnly ? QStringLiteral("lock.fill") : QStringLiteral("checkmark"),
                                           ui::QMColor::accent.resolve(), std::nullopt, Qt::white, false, this);
    setPhonePaired(phonePaired);
    // A click reports the choice and does not switch the buttons off; that takes a call of
    // setDeciding.
    connect(m_deny, &QAbstractButton::clicked, this, [decide = actions.decide] {
        if (decide)
            decide(false);
    });
    connect(m_approve, &QAbstractButton::clicked, this, [decide = actions.decide] {
        if (decide)
            decide(true);
    });
    buttons->addWidget(m_deny);
    buttons->addWidget(m_approve);
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignTop);

    setAccessibleName(u"Approval request: " + HomePanelModel::peerLine(request.title));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setDeciding(deciding);
}

// Changes the words only: Approve stays off for a phone-only request even with a phone paired,
// since the approval has to come from there. For other requests m_phoneLine was not made, hence
// the early return.
void HomeApprovalCard::setPhonePaired(bool paired)
{
    if (!m_phoneOnly)
        return;
    const QString why = paired ? ui::ApprovalCard::kBiometricsLine : kNoPhoneLine;
    m_phoneLine->setText(why);
    m_approve->setToolTip(paired ? kPhoneOnlyTip : kNoPhoneLine);
    m_approve->setAccessibleDescription(paired ? kPhoneOnlyTip : kNoPhoneLine);
}

QString HomeApprovalCard::reasonText() const
{
    QStringList lines;
    if (m_concern)
        lines.append(m_concern->text());
    if (m_phoneLine)
        lines.append(m_phoneLine->text());
    return lines.join(u'\n');
}

// Deny is off only while a decision is under way. A phone-only request with deciding false has
// Deny on and Approve off, so ending a decision does not unlock Approve for it.
void HomeApprovalCard::setDeciding(bool deciding)
{
    m_deny->setEnabled(!deciding);
    m_approve->setEnabled(!deciding && !m_phoneOnly);
}

QString HomeApprovalCard::titleText() const
{
    return m_title->text();
}

QString HomeApprovalCard::subtitleText() const
{
    return m_subtitle->text();
}

void HomeApprovalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ui::QMGlassCard::paintGlass(painter, QRectF(rect()), approvalWash(), m_environment.reduceTransparency());
}

// --- PromptField

PromptField::PromptField(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFont(workerviews::WorkerFonts::body());
    setPlaceholderText(QStringLiteral("Ask away or start a new task\u2026"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A clear base set in the palette alone: a style sheet would hold the text colour it found
    // at the first polish, and a switch to dark would leave the typed text in the light ink.
    QPalette clear;
    // Base is the only role marked as set on this palette, so the text colour is still inherited
    // and follows a later change.
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    document()->setDocumentMargin(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Task for a new agent"));
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { fitLines(); });
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fitLines(); });
    fitLines();
}

void PromptField::keyPressEvent(QKeyEvent* event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PromptField::fitLines()
{
    // The lines the text takes at this width, wrapped lines counted; at most four shown.
    int lines = 0;
    // A block is one paragraph and may wrap over several lines; one not laid out yet reports 0 and
    // counts as 1. Counting stops once 4 is reached, so a long text costs little: blocks of 3 and
    // 5 lines give 8, which the clamp brings to 4.
    for (QTextBlock block = document()->begin(); block.isValid() && lines < kMostLines; block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMostLines);
    // With a line spacing of 18, a document margin of 2 and no contents margins, two lines give 36
    // + 4 + 0 + 2 = 42, and four or more give 78.
    const int height = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) +
                       contentsMargins().top() + contentsMargins().bottom() + 2;
    // Below four lines the text fits, so no bar may appear and take width from it.
    setVerticalScrollBarPolicy(lines >= kMostLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (height != this->height())
        setFixedHeight(height);
}

QSize PromptField::sizeHint() const
{
    return {200, height()};
}

QSize PromptField::minimumSizeHint() const
{
    return {40, height()};
}

// --- PromptSpinner

PromptSpinner::PromptSpinner(QWidget* parent) : QWidget(parent), m_turn(this)
{
    setFixedSize(22, 22);
    setAccessibleName(QStringLiteral("Starting an agent"));
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void PromptSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Starting a stopped animation begins again at 0, so each showing starts from the same angle.
    m_turn.start();
}

void PromptSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

void PromptSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ui::QMColor::inkSecondary.resolve(), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(5, 5, -5, -5);
    const double start = m_turn.currentValue().toDouble();
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The negated
    // start makes the gap turn clockwise: at 180 the arc starts at -2880 and spans 4320, three
    // quarters of the ring.
    painter.drawArc(ring, int(-start * 16), 270 * 16);
}

} // namespace quillmar::shell

#include "moc_HomeCards.cpp"
