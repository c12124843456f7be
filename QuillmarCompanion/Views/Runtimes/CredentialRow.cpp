#include "QuillmarCompanion/Views/Runtimes/CredentialRow.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

namespace {

constexpr double kCopySymbolSide = 11;

// One line of text cut in the middle to the width it has; selectable.
class MiddleCutLabel final : public QLabel {
public:
    explicit MiddleCutLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setWordWrap(false);
    }
    void setWhole(QString text)
    {
        m_whole = std::move(text);
        cut();
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {std::min(metrics.horizontalAdvance(m_whole) + 2, 480), metrics.height()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        cut();
    }

private:
    void cut() { setText(QFontMetrics(font()).elidedText(m_whole, Qt::ElideMiddle, std::max(width(), 1))); }
    QString m_whole;
};

} // namespace

// --- CopyControl

CopyControl::CopyControl(ui::QMEnvironment& environment, QString value, QString label, QWidget* parent)
    : QAbstractButton(parent), m_environment(environment), m_value(std::move(value)), m_label(std::move(label))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(m_label);
    m_hoverFade.setEasingCurve(ui::QMMotion::standard().easing);
    connect(&m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& fill) {
        m_fill = fill.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &CopyControl::copy);
}

CopyControl::~CopyControl() = default;

QString CopyControl::caption() const
{
    return m_copied ? QStringLiteral("Copied") : m_label;
}

void CopyControl::copy()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_value);
    setCopied(true);
    auto reset = std::make_unique<async::ClockTimer>(m_environment.clock());
    async::ClockTimer* started = reset.get();
    m_resets.push_back(std::move(reset));
    started->start(kConfirmation, [this, started] {
        setCopied(false);
        std::erase_if(m_resets, [started](const std::unique_ptr<async::ClockTimer>& timer) {
            return timer.get() == started;
        });
    });
}

void CopyControl::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    // Spoken as the caption reads, with what is copied when the caption alone does not say.
    QString spoken = m_label;
    if (m_copied)
        spoken = m_label.startsWith(u"Copy") ? QString(u"Copied" + m_label.mid(4)) : QString(u"Copied " + m_label);
    setAccessibleName(spoken);
    updateGeometry();
    update();
}

void CopyControl::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    const double target = hovering ? kHoverFillOpacity : kFillOpacity;
    const int duration = m_environment.milliseconds(ui::QMMotion::standard());
    m_hoverFade.stop();
    if (duration <= 0) {
        m_fill = target;
        update();
        return;
    }
    m_hoverFade.setDuration(duration);
    m_hoverFade.setStartValue(m_fill);
    m_hoverFade.setEndValue(target);
    m_hoverFade.start();
}

void CopyControl::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void CopyControl::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

QSize CopyControl::sizeHint() const
{
    const QFont font = ui::QMTypography::font(ui::QMType::statusWord);
    const QFontMetrics metrics(font);
    const QString shown = ui::QMTypography::displayText(ui::QMType::statusWord, caption());
    return {int(8 + kCopySymbolSide + 2 + metrics.horizontalAdvance(shown) + 8 + 1), metrics.height() + 8};
}

void CopyControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = (m_copied ? ui::QMColor::positive : ui::QMColor::accent).resolve();
    QColor fill = colour;
    fill.setAlphaF(m_fill);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (hasFocus()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
    const QPixmap icon = ui::QMSymbols::pixmap(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                               colour, kCopySymbolSide, ui::QMSymbols::pixelRatio(painter));
    painter.drawPixmap(QPointF(8, box.center().y() - kCopySymbolSide / 2), icon);
    painter.setFont(ui::QMTypography::font(ui::QMType::statusWord));
    painter.setPen(colour);
    painter.drawText(box.adjusted(8 + kCopySymbolSide + 2, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     ui::QMTypography::displayText(ui::QMType::statusWord, caption()));
}

// --- RevealButton

RevealButton::RevealButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setRevealed(false);
}

void RevealButton::setRevealed(bool revealed)
{
    m_revealed = revealed;
    const QString help = revealed ? QStringLiteral("Hide token") : QStringLiteral("Reveal token");
    setToolTip(help);
    setAccessibleName(help);
    update();
}

QString RevealButton::symbol() const
{
    return m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye");
}

void RevealButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = ui::QMColor::inkSecondary.resolve();
    constexpr double side = 14;
    const QPointF at((width() - side) / 2, (height() - side) / 2);
    painter.drawPixmap(at, ui::QMSymbols::pixmap(QStringLiteral("eye"), ink, side,
                                                 ui::QMSymbols::pixelRatio(painter)));
    // This desktop's set has no crossed-out eye: the stroke is drawn over the eye.
    if (m_revealed) {
        painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(at + QPointF(1, 1), at + QPointF(side - 1, side - 1));
    }
    if (hasFocus()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

// --- CredentialRow

CredentialRow::CredentialRow(ui::QMEnvironment& environment, QString label, QString value, QString symbol, bool secret,
                             QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_value(std::move(value)), m_secret(secret)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* caption = new QHBoxLayout;
    caption->setSpacing(4);
    caption->addWidget(new ui::SymbolMark(symbol, 12, ui::QMColor::inkSecondary, 0, this));
    auto* title = new ui::TokenLabel(ui::QMTypography::displayText(ui::QMType::statusWord, m_label),
                                     ui::QMTypography::font(ui::QMType::statusWord), ui::QMColor::inkSecondary, this);
    title->setTextFormat(Qt::PlainText);
    caption->addWidget(title);
    caption->addStretch(1);
    column->addLayout(caption);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* plate = new SurfacePlate(this);
    auto* inset = new QHBoxLayout(plate);
    inset->setContentsMargins(8, 4, 8, 4);
    auto* shown = new MiddleCutLabel(plate);
    shown->setFont(ui::QMTypography::font(ui::QMType::diffCode));
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, ui::QMColor::ink.resolve());
    shown->setPalette(palette);
    // Named by the row, so the value itself is never what an assistive tool announces.
    shown->setAccessibleName(m_label);
    inset->addWidget(shown);
    m_plate = shown;
    line->addWidget(plate, 1);
    if (m_secret) {
        m_reveal = new RevealButton(this);
        connect(m_reveal, &QAbstractButton::clicked, this, &CredentialRow::toggleReveal);
        line->addWidget(m_reveal);
    }
    m_copy = new CopyControl(environment, m_value, QStringLiteral("Copy"), this);
    line->addWidget(m_copy);
    column->addLayout(line);
    showValue();
}

void CredentialRow::setValue(QString value)
{
    m_value = std::move(value);
    m_copy->setValue(m_value);
    showValue();
}

QString CredentialRow::shownText() const
{
    return !m_secret || m_revealed ? m_value : maskedSecret(m_value);
}

void CredentialRow::toggleReveal()
{
    m_revealed = !m_revealed;
    m_reveal->setRevealed(m_revealed);
    showValue();
}

void CredentialRow::showValue()
{
    static_cast<MiddleCutLabel*>(m_plate)->setWhole(shownText());
}

} // namespace quillmar::runtimeviews

#include "moc_CredentialRow.cpp"
