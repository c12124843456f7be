/*
 * Shows one approval request as a pressable row: a mark, a title line, a risk line with a
 * countdown, and a chevron. The constructor builds the child widgets once; afterwards expanding or
 * collapsing hides or shows the risk line and turns the chevron. The children that change over
 * time hold no copy of that state: the countdown and the chevron ask the row for it when they
 * paint, so the row has to call update() on them after a change. A one-second timer does this for
 * the countdown, and runs only while the row is visible, collapsed and has an expiry.
 */
#include "QuillmarUI/Approvals/ApprovalTrayRow.h"

#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/TurningChevron.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace {

// Used on both sides of the title, in painting as well as in measuring; the two have to agree or
// the badge would run past the edge.
constexpr double kTitleSpacing = 4;
constexpr double kBadgePaddingX = 4;
constexpr double kBadgePaddingY = 1;

QFont ordinalFont()
{
    return QMTypography::font(QMType::provenance);
}

QFont rowTitleFont()
{
    return QMTypography::font(QMType::eventRow);
}

QFont figureFont()
{
    return QMTypography::font(QMType::progressValue);
}

QFont rowCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

QString riskName(RiskLevel risk)
{
    return RiskChip::word(risk).toLower() + QStringLiteral(" risk");
}

// The raised hand on a faint disc of the risk colour, for a row without a worker.
class HandMark final : public QWidget {
public:
    HandMark(RiskLevel risk, QWidget* parent) : QWidget(parent), m_risk(risk)
    {
        setFixedSize(ApprovalTrayRow::kMarkSide, ApprovalTrayRow::kMarkSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = QMColor::risk(m_risk).resolve();
        // Keeps the colour at its own alpha for the hand, before the next line thins the disc.
        const QColor full = disc;
        // Scales the alpha instead of replacing it, so a risk colour that is already half
        // transparent ends at 0.09, not 0.18.
        disc.setAlphaF(disc.alphaF() * 0.18f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        const double side = 12;
        painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2),
                           QMSymbols::pixmap(QStringLiteral("hand.raised.fill"), full, side,
                                             QMSymbols::pixelRatio(painter)));
    }

private:
    RiskLevel m_risk;
};

// Ordinal, title (cut in the middle) and the repeat badge, on one line.
class TitleLine final : public QWidget {
public:
    // The strings are expected to be single-line already; the row flattens them before passing
    // them in.
    TitleLine(std::optional<QString> ordinal, QString title, std::optional<QString> badge, QWidget* parent)
        : QWidget(parent), m_ordinal(std::move(ordinal)), m_title(std::move(title)), m_badge(std::move(badge))
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    [[nodiscard]] QString shownTitle() const
    {
        // The title gets what the ordinal and badge leave over: in a 200 wide line with 50 of
        // fixed parts it is cut to 150. The clamp covers a line narrower than its fixed parts,
        // where the rest would be negative.
        return QFontMetricsF(rowTitleFont()).elidedText(m_title, Qt::ElideMiddle, std::max(0.0, titleWidth(width())));
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const double width = fixedWidth() + QFontMetricsF(rowTitleFont()).horizontalAdvance(m_title);
        return {int(std::ceil(width)), lineHeight()};
    }

    [[nodiscard]] QSize minimumSizeHint() const override
    {
        // The ordinal and badge are never cut, so the smallest width holds them whole plus a title
        // shortened to about one letter on each side of the ellipsis.
        return {int(std::ceil(fixedWidth() + QFontMetricsF(rowTitleFont()).horizontalAdvance(QStringLiteral("a…z")))),
                lineHeight()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        const QRectF line(0, 0, width(), height());
        if (m_ordinal) {
            const QFontMetricsF metrics(ordinalFont());
            painter.setFont(ordinalFont());
            painter.setPen(QMColor::inkTertiary().resolve());
            // The extra pixel is slack against rounding that could clip the last glyph; it is not
            // added to x, so spacing stays as measured.
            painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(*m_ordinal) + 1, line.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *m_ordinal);
            x += metrics.horizontalAdvance(*m_ordinal) + kTitleSpacing;
        }
        const QString title = shownTitle();
        const double titleAdvance = QFontMetricsF(rowTitleFont()).horizontalAdvance(title);
        painter.setFont(rowTitleFont());
        painter.setPen(QMColor::ink.resolve());
        painter.drawText(QRectF(x, 0, titleAdvance + 1, line.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        // Advances by the cut title's width, not the room it was given, so the badge sits right
        // behind the text.
        x += titleAdvance + kTitleSpacing;
        if (m_badge) {
            const QFontMetricsF metrics(figureFont());
            // Centres the padded badge in the line: with a line of 20 and a font height of 12, the
            // badge is 14 high and starts at 3.
            const QRectF badge(x, (line.height() - metrics.height() - 2 * kBadgePaddingY) / 2,
                               metrics.horizontalAdvance(*m_badge) + 2 * kBadgePaddingX,
                               metrics.height() + 2 * kBadgePaddingY);
            QPainterPath capsule;
            capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
            painter.fillPath(capsule, QMColor::surface.resolve());
            painter.setFont(figureFont());
            painter.setPen(QMColor::inkSecondary.resolve());
            painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, *m_badge);
        }
    }

private:
    // Width of everything except the title, gaps included. An ordinal 20 wide and badge text 14
    // wide give 24 + 26 = 50. It has to mirror the steps in paintEvent, since both the size hints
    // and the cutting of the title rest on it.
    [[nodiscard]] double fixedWidth() const
    {
        double width = 0;
        if (m_ordinal)
            width += QFontMetricsF(ordinalFont()).horizontalAdvance(*m_ordinal) + kTitleSpacing;
        if (m_badge)
            width += kTitleSpacing + QFontMetricsF(figureFont()).horizontalAdvance(*m_badge) + 2 * kBadgePaddingX;
        return width;
    }
    [[nodiscard]] double titleWidth(double total) const { return total - fixedWidth(); }
    [[nodiscard]] static int lineHeight()
    {
        // The badge's vertical padding counts too, so the capsule fits even where the title font
        // is the smaller one.
        return int(std::ceil(std::max(QFontMetricsF(rowTitleFont()).height(),
                                      QFontMetricsF(figureFont()).height() + 2 * kBadgePaddingY)));
    }

    std::optional<QString> m_ordinal;
    QString m_title;
    std::optional<QString> m_badge;
};

// The countdown to the expiry: an hourglass and "m:ss", or "Expired".
class CountdownLabel final : public QWidget {
public:
    // Keeps a reference to the row, not a copy of the time, and so must not paint after the row is
    // gone; the row creates it inside its own widget tree.
    CountdownLabel(const ApprovalTrayRow& row, QWidget* parent) : QWidget(parent), m_row(row)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(figureFont());
        const double side = std::round(QFontMetricsF(rowCaptionFont()).ascent());
        // Reserves room for the widest expected texts instead of the current one, so the layout
        // doesn't shift as the digits change or when the time runs out.
        const double text = std::max(metrics.horizontalAdvance(QStringLiteral("000:00")),
                                     QFontMetricsF(rowCaptionFont()).horizontalAdvance(QStringLiteral("Expired")));
        return {int(std::ceil(side + 4 + text)), int(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto countdown = m_row.shownCountdown();
        if (!countdown)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = m_row.countdownColour();
        const double side = std::round(QFontMetricsF(rowCaptionFont()).ascent());
        painter.drawPixmap(QPointF(0, (height() - side) / 2),
                           QMSymbols::pixmap(countdown->symbol, colour, side, QMSymbols::pixelRatio(painter)));
        // The font is chosen by comparing the text, so this literal has to stay the same as the
        // one countdown() returns.
        painter.setFont(countdown->text == QStringLiteral("Expired") ? rowCaptionFont() : figureFont());
        painter.setPen(colour);
        painter.drawText(QRectF(side + 4, 0, width() - side - 4, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countdown->text);
    }

private:
    const ApprovalTrayRow& m_row;
};

} // namespace

// The angle starts at its final value for the given state, so a row built expanded shows its
// chevron turned without an animation.
ApprovalTrayRow::ApprovalTrayRow(QMEnvironment& environment, ApprovalRequest request, std::optional<Worker> worker,
                                 bool isExpanded, qint64 repeatCount, std::optional<QString> ordinal,
                                 std::function<void()> onTap, QWidget* parent)
    : PaintedButton(parent), m_environment(environment), m_request(std::move(request)), m_worker(std::move(worker)),
      m_expanded(isExpanded), m_repeatCount(repeatCount), m_ordinal(std::move(ordinal)), m_onTap(std::move(onTap)),
      m_angle(isExpanded ? 90 : 0), m_turn(this), m_tick(this)
{
    if (m_ordinal)
        m_ordinal = oneLineForLayout(*m_ordinal);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(8);
    if (m_worker) {
        m_avatar = new AvatarView(environment, *m_worker, AvatarView::Size::small, false, false, CharacterFit::snug, this);
        row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    } else {
        m_hand = new HandMark(m_request.risk, this);
        row->addWidget(m_hand, 0, Qt::AlignVCenter);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new TitleLine(m_ordinal, oneLineForLayout(m_request.title), badgeText(m_repeatCount), this);
    column->addWidget(m_title);
    m_riskLine = new QWidget(this);
    auto* riskRow = new QHBoxLayout(m_riskLine);
    riskRow->setContentsMargins(0, 0, 0, 0);
    riskRow->setSpacing(8);
    m_chip = new RiskChip(m_request.risk, m_riskLine);
    riskRow->addWidget(m_chip);
    // Without an expiry there is no label at all, which is why refresh() tests the pointer.
    if (m_request.expiresAt) {
        m_countdown = new CountdownLabel(*this, m_riskLine);
        riskRow->addWidget(m_countdown);
    }
    riskRow->addStretch();
    column->addWidget(m_riskLine);
    row->addLayout(column, 1);
    row->addSpacing(4);
    // The chevron fetches the angle through the callback when it paints; changing m_angle alone
    // shows nothing until its update() is called.
    m_chevron = new TurningChevron(int(std::ceil(QFontMetricsF(rowCaptionFont()).ascent())),
                                   [this] { return chevronAngle(); }, this);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_riskLine->setVisible(!m_expanded);

    m_turn.setStartValue(0.0);
    m_turn.setEndValue(90.0);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        m_chevron->update();
    });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &ApprovalTrayRow::refresh);
    connect(this, &PaintedButton::activated, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    // The hint depends on the expanded state, so setExpanded() has to set it again.
    setAccessibleDescription(hint(m_expanded, m_repeatCount));
}

// Builds the label from its arguments alone, in a fixed order. Ordinal "2", title "Send mail", 3
// repeats and worker "Ada" read as "2, Send mail", then the risk, then "repeated 3 times, Ada".
// Absent parts are left out along with their comma.
QString ApprovalTrayRow::spokenLabel(const ApprovalRequest& request, const std::optional<Worker>& worker,
                                     qint64 repeatCount, const std::optional<QString>& ordinal)
{
    QStringList parts;
    if (ordinal)
        parts.append(oneLineForLayout(*ordinal));
    parts.append(oneLineForLayout(request.title));
    parts.append(riskName(request.risk));
    if (repeatCount >= 2)
        parts.append(QStringLiteral("repeated ") + QString::number(repeatCount) + QStringLiteral(" times"));
    if (worker)
        parts.append(oneLineForLayout(worker->name));
    return parts.join(QStringLiteral(", "));
}

QString ApprovalTrayRow::hint(bool isExpanded, qint64 repeatCount)
{
    const bool run = repeatCount >= 2;
    if (isExpanded)
        return run ? QStringLiteral("Collapses this run") : QStringLiteral("Collapses this request");
    return run ? QStringLiteral("Lists the repeats") : QStringLiteral("Opens this request");
}

std::optional<QString> ApprovalTrayRow::badgeText(qint64 repeatCount)
{
    // One request is not a run, so 1, 0 and negative counts give no badge; 3 gives "×3". The
    // spoken label and the hint use the same threshold of 2.
    if (repeatCount < 2)
        return std::nullopt;
    return QStringLiteral("×") + QString::number(repeatCount);
}

ApprovalTrayRow::Countdown ApprovalTrayRow::countdown(double remaining)
{
    // NaN reads as expired: a deadline that cannot be read has passed.
    if (!(remaining > 0))
        return {QStringLiteral("Expired"), QStringLiteral("xmark.shield.fill"), true};
    // Urgent begins strictly below kUrgentSeconds; exactly that many seconds left is still calm.
    return {QMRelativeTime::clock(remaining), QStringLiteral("hourglass"), remaining < kUrgentSeconds};
}

std::optional<ApprovalTrayRow::Countdown> ApprovalTrayRow::shownCountdown() const
{
    if (!m_request.expiresAt || m_expanded)
        return std::nullopt;
    // Worked out afresh from the environment's clock on each call, so a late or missed tick can't
    // make the countdown drift.
    return countdown(m_request.expiresAt->secondsSince(m_environment.clock().now()));
}

QColor ApprovalTrayRow::countdownColour() const
{
    const auto shown = shownCountdown();
    return (shown && shown->urgent ? QMColor::danger : QMColor::inkSecondary).resolve();
}

QString ApprovalTrayRow::shownTitle() const
{
    // The cast holds because the constructor only ever puts a TitleLine in m_title.
    return static_cast<const TitleLine*>(m_title)->shownTitle();
}

void ApprovalTrayRow::setExpanded(bool isExpanded)
{
    // Setting the same state again must not restart a turn that is under way.
    if (m_expanded == isExpanded)
        return;
    m_expanded = isExpanded;
    m_riskLine->setVisible(!m_expanded);
    setAccessibleDescription(hint(m_expanded, m_repeatCount));
    const QMAnimation animation = QMMotion::quick(m_environment.reduceMotion());
    m_turn.stop();
    // Starts from the angle now shown: collapsing while the chevron is at 40 degrees turns it from
    // 40 back to 0, without a jump to 90 first.
    m_turn.setStartValue(m_angle);
    m_turn.setEndValue(m_expanded ? 90.0 : 0.0);
    m_turn.setEasingCurve(animation.easing);
    // A hidden row, or a duration that comes out as 0, takes the branch that jumps straight to the
    // end angle.
    const int duration = isVisible() ? m_environment.milliseconds(animation) : 0;
    if (duration > 0) {
        m_turn.setDuration(duration);
        m_turn.start();
    } else {
        m_angle = m_expanded ? 90.0 : 0.0;
        m_chevron->update();
    }
    // Showing or hiding the risk line changes the row's height, so the parent layout has to ask
    // for the size again.
    updateGeometry();
    // Starts or stops the tick for the new state, as an expanded row has no countdown to keep
    // current.
    refresh();
}

QString ApprovalTrayRow::accessibleLabel() const
{
    return spokenLabel(m_request, m_worker, m_repeatCount, m_ordinal);
}

QSize ApprovalTrayRow::sizeHint() const
{
    const QSize hint = PaintedButton::sizeHint();
    // The children may ask for less height than a row should have; minimumSizeHint() keeps the
    // same floor so a tight layout can't squeeze below it.
    return {hint.width(), std::max(hint.height(), kMinimumHeight)};
}

QSize ApprovalTrayRow::minimumSizeHint() const
{
    const QSize hint = PaintedButton::minimumSizeHint();
    return {hint.width(), std::max(hint.height(), kMinimumHeight)};
}

void ApprovalTrayRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the focus ring is drawn here; the child widgets paint the rest.
    paintFocusRing(painter, 8);
}

void ApprovalTrayRow::showEvent(QShowEvent* event)
{
    PaintedButton::showEvent(event);
    // The tick was stopped while hidden, so the countdown is repainted at once instead of showing
    // an old time for up to a second.
    refresh();
}

void ApprovalTrayRow::hideEvent(QHideEvent* event)
{
    PaintedButton::hideEvent(event);
    if (m_turn.state() == QAbstractAnimation::Running) {
        m_turn.stop();
        // Stopping leaves the angle wherever the turn had got to, so it is set to its end value;
        // otherwise the chevron would come back half turned.
        m_angle = m_expanded ? 90.0 : 0.0;
    }
    updateTimer();
}

// Also the slot of the tick itself, so each second repaints the countdown and checks again whether
// the timer should go on.
void ApprovalTrayRow::refresh()
{
    if (m_countdown)
        m_countdown->update();
    updateTimer();
}

void ApprovalTrayRow::updateTimer()
{
    const bool run = isVisible() && !m_expanded && m_request.expiresAt.has_value();
    // Starting an active QTimer restarts its interval, so it is started only when idle; frequent
    // refreshes would otherwise keep pushing the next tick back.
    if (run && !m_tick.isActive())
        m_tick.start();
    else if (!run && m_tick.isActive())
        m_tick.stop();
}

} // namespace quillmar::ui

#include "moc_ApprovalTrayRow.cpp"
