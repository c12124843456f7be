/*
 * Draws one worker as a round avatar and keeps its pulse animation in step with the worker and the
 * widget. rebuild() picks the form and creates, updates or deletes the child character view, then
 * hands over to updatePulse(), the one place that starts the animation. Painting has two paths: a
 * pulsing avatar is drawn directly at the current m_phase, a still one through QMPaintCache as a
 * face image with a ring image over it. frame() gives the circle that painting and the character
 * view share, so they stay aligned.
 */
#include "QuillmarUI/Workers/AvatarView.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Workers/CharacterView.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "models/Coding/Text.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QPainter>
#include <QPainterPath>

#include <unicode/uchar.h>

#include <cmath>

namespace quillmar::ui {

AvatarView::AvatarView(QMEnvironment& environment, Worker worker, Size size, bool showsStatusRing, bool animates,
                       CharacterFit fit, QWidget* parent)
    : PaintedElement(parent), m_environment(environment), m_worker(std::move(worker)), m_size(size),
      m_showsRing(showsStatusRing), m_animates(animates), m_fit(fit), m_pulse(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleRole(QAccessible::Graphic);
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setEasingCurve(QEasingCurve::InOutQuad);
    // Swell and fade, then snap back and start again.
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toDouble();
        update();
    });
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, &AvatarView::updatePulse);
    // The widget is not visible yet, so this leaves the pulse stopped; showEvent() starts it.
    rebuild();
}

// Order: side, symbol, emoji, ring width. Emoji are 0.55 of the side (40 gives 22). Symbols are
// half the side and rings 0.05 of it, except at the small size, which has 13 and 2 instead of 12
// and 1.2.
AvatarView::Metrics AvatarView::metrics(Size size)
{
    switch (size) {
    case Size::small:
        return {24, 13, 13.2, 2};
    case Size::medium:
        return {40, 20, 22, 2};
    case Size::card:
        return {72, 36, 39.6, 3.6};
    case Size::large:
        return {64, 32, 35.2, 3.2};
    }
    return {24, 13, 13.2, 2};
}

// Keyed by the id, so renaming a worker keeps its colour.
const QMColorToken& AvatarView::tint(const Worker& worker)
{
    return QMColor::workerTint(worker.id.rawValue());
}

bool AvatarView::isEmoji(const QString& text)
{
    if (text.isEmpty())
        return false;
    const char32_t first = text::firstCodePoint(text);
    const auto scalar = static_cast<UChar32>(first);
    // Plain digits, '#' and '*' also carry the Emoji property, hence the lower bound: "3" (U+0033)
    // is no emoji, while a heart at U+2764, which lacks Emoji_Presentation, passes through the
    // second test.
    return u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION)
           || (u_hasBinaryProperty(scalar, UCHAR_EMOJI) && first >= 0x238D);
}

AvatarView::Form AvatarView::form(const Worker& worker, bool hasCharacterFactory)
{
    if (WorkerCharacter::isEnabled() && hasCharacterFactory && WorkerCharacter::usesCharacter(worker))
        return Form::character;
    if (isEmoji(worker.avatarSymbol))
        return Form::emoji;
    // Asking has() first sends an unknown name on to the initials, so pixmap() is not asked for it
    // and its fallback icon and log line do not come up.
    if (!worker.avatarSymbol.isEmpty() && QMSymbols::has(worker.avatarSymbol))
        return Form::symbol;
    return Form::initials;
}

bool AvatarView::pulsingStatus(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::idle:
    case WorkerStatus::paused:
    case WorkerStatus::offline:
        return false;
    // A status added to the enum pulses until it is listed above.
    default:
        return true;
    }
}

void AvatarView::setWorker(Worker worker)
{
    m_worker = std::move(worker);
    rebuild();
}

void AvatarView::takeWorker(Worker worker)
{
    // The old view has to go before setWorker(): rebuild() would otherwise find it and blend it
    // into the new character. Stopping the pulse makes updatePulse() start it afresh instead of
    // leaving it running from the last worker's phase.
    delete m_character;
    m_character = nullptr;
    m_pulse.stop();
    m_phase = 0;
    setWorker(std::move(worker));
}

void AvatarView::rebuild()
{
    const CharacterViewFactory* factory = m_environment.characterFactory();
    // form() returns character only when told there is a factory, which is why the create() call
    // below needs no null check of its own.
    m_form = form(m_worker, factory != nullptr);
    const WorkerCharacter character = WorkerCharacter::init(m_worker, m_environment.placementFacts());
    // A character already shown blends into the worker's new one.
    if (auto* shown = qobject_cast<CharacterView*>(m_character); shown && m_form == Form::character) {
        shown->setCharacter(character);
        updatePulse();
        update();
        return;
    }
    delete m_character;
    m_character = nullptr;
    if (m_form == Form::character) {
        m_character = factory->create(character, m_animates,
                                      QMColor::paper.resolve(), m_fit, this);
        if (m_character) {
            hideFromAccessibility(m_character);
            m_character->setGeometry(frame().toAlignedRect());
            // Qt keeps a child hidden when it is added to a parent already on screen, until show()
            // is called.
            if (isVisible())
                m_character->show();
        }
    }
    m_pulse.setDuration(m_environment.milliseconds(kPulseSeconds));
    updatePulse();
    update();
}

QString AvatarView::shownText() const
{
    switch (m_form) {
    case Form::emoji:
        // The first cut, at 8 × 16 = 128 UTF-16 units, bounds the work on a very long symbol. One
        // visible emoji can take many units: a family of four joined by zero-width joiners takes 4
        // × 2 + 3 = 11.
        return text::prefixCharacters(m_worker.avatarSymbol.left(kMaxEmojiCharacters * 16), kMaxEmojiCharacters);
    case Form::initials:
        return initials(oneLine(m_worker.name));
    default:
        return {};
    }
}

QString AvatarView::accessibleLabel() const
{
    QString label = oneLineForLayout(m_worker.name);
    // Tests m_showsRing, not drawsRing(): a character has no ring, yet its status is still spoken.
    if (m_showsRing)
        label += QStringLiteral(", ") + displayLabel(m_worker.status);
    return label;
}

QSize AvatarView::sizeHint() const
{
    const int side = int(std::ceil(metrics(m_size).side));
    return {side, side};
}

QRectF AvatarView::frame() const
{
    const double side = metrics(m_size).side;
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void AvatarView::updatePulse()
{
    const bool run = drawsRing() && pulsingStatus(m_worker.status) && !m_environment.reduceMotion() && isVisible()
                     && m_pulse.duration() > 0;
    // A pulse already running is left alone, so going from one busy state to another does not make
    // the ring jump. Stopping resets the phase and repaints, or the ring would stay frozen half
    // swollen.
    if (run && !isPulsing()) {
        m_pulse.start();
    } else if (!run && isPulsing()) {
        m_pulse.stop();
        m_phase = 0;
        update();
    }
}

void AvatarView::showEvent(QShowEvent* event)
{
    PaintedElement::showEvent(event);
    updatePulse();
}

void AvatarView::hideEvent(QHideEvent* event)
{
    // hide() clears isVisible() before this event arrives, so the same check that starts the pulse
    // now stops it.
    PaintedElement::hideEvent(event);
    updatePulse();
}

void AvatarView::resizeEvent(QResizeEvent* event)
{
    PaintedElement::resizeEvent(event);
    if (m_character)
        m_character->setGeometry(frame().toAlignedRect());
}

void AvatarView::paintEvent(QPaintEvent*)
{
    if (m_form == Form::character)
        return;
    QPainter painter(this);
    if (isPulsing()) {
        // A pulse changes every frame: painted as it goes.
        paintAvatar(painter, true);
        return;
    }
    const Metrics m = metrics(m_size);
    const QRectF circle = frame();
    // The key must name whatever paintAvatar() reads, or a stale face is shown after a change. The
    // position is part of it because the callback paints at frame(). A medium symbol filling its
    // widget gives "avatar|2|40|0,0|", the tint, then "|house.fill".
    QByteArray key = QByteArrayLiteral("avatar|") + QByteArray::number(int(m_form)) + '|' + QByteArray::number(m.side)
                     + '|' + QByteArray::number(circle.x()) + ',' + QByteArray::number(circle.y()) + '|'
                     + QMPaintCache::colourKey(tint(m_worker).resolve()) + '|';
    switch (m_form) {
    case Form::emoji:
    case Form::initials:
        key += shownText().toUtf8() + '|' + QMPaintCache::fontKey(font()) + '|' + QMPaintCache::colourKey(QMColor::ink.resolve());
        break;
    case Form::symbol:
        key += m_worker.avatarSymbol.toUtf8();
        break;
    case Form::character:
        break;
    }
    // The face is the worker's, the ring its state's: kept apart, a new state finds its ring
    // painted already for any worker of this size.
    QMPaintCache::draw(painter, rect(), key, [this](QPainter& offscreen) { paintAvatar(offscreen, false); });
    if (!drawsRing())
        return;
    const QByteArray ringKey = QByteArrayLiteral("avatarring|") + QByteArray::number(circle.x()) + ','
                               + QByteArray::number(circle.y()) + ',' + QByteArray::number(m.side) + '|'
                               + QByteArray::number(m.ringWidth) + '|'
                               + QMPaintCache::colourKey(QMColor::status(m_worker.status).resolve());
    QMPaintCache::draw(painter, rect(), ringKey, [this](QPainter& offscreen) { paintRing(offscreen); });
}

void AvatarView::paintAvatar(QPainter& painter, bool withRing) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const Metrics m = metrics(m_size);
    const QRectF circle = frame();
    const QColor tinted = tint(m_worker).resolve();

    QColor backdrop = tinted;
    backdrop.setAlphaF(float(tinted.alphaF() * kBackdropOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(backdrop);
    painter.drawEllipse(circle);

    switch (m_form) {
    case Form::emoji: {
        // The saved state drops the clip again before the ring is painted, whose pulse grows past
        // the circle.
        painter.save();
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        QFont font = this->font();
        font.setPixelSize(std::max(1, int(std::lround(m.emojiSize))));
        painter.setFont(font);
        painter.setPen(QMColor::ink.resolve());
        painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, shownText());
        painter.restore();
        break;
    }
    case Form::symbol: {
        const double side = m.symbolSize;
        // The painter may be drawing into a cached image, so the pixel ratio is taken from it, not
        // from the widget.
        painter.drawPixmap(QPointF(circle.center().x() - side / 2, circle.center().y() - side / 2),
                           QMSymbols::pixmap(m_worker.avatarSymbol, tinted, side, QMSymbols::pixelRatio(painter)));
        break;
    }
    case Form::initials: {
        QFont font = this->font();
        font.setPixelSize(std::max(1, int(std::lround(m.symbolSize))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(tinted);
        painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, shownText());
        break;
    }
    case Form::character:
        break;
    }

    if (withRing)
        paintRing(painter);
}

void AvatarView::paintRing(QPainter& painter) const
{
    if (!drawsRing())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const Metrics m = metrics(m_size);
    const QRectF circle = frame();
    const QColor ringColour = QMColor::status(m_worker.status).resolve();
    const double w = m.ringWidth;
    // A pen straddles its path, so the path moves in by half the width. At medium size the 2 pixel
    // ring runs on a 38 pixel circle and its outer edge meets the 40 pixel frame.
    const QRectF ring = circle.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    QPen pen(ringColour, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setBrush(Qt::NoBrush);
    if (isPulsing()) {
        painter.save();
        // At phase 0.5 the scale is 1 + 0.18 × 0.5 = 1.09 and the opacity 0.55 × 0.5 = 0.275. The
        // two translations make it grow from the circle's centre instead of the widget's corner.
        // The steady ring is drawn over it afterwards.
        const double scale = 1 + (kPulseScale - 1) * m_phase;
        painter.setOpacity(kPulseOpacity * (1 - m_phase));
        painter.translate(circle.center());
        painter.scale(scale, scale);
        painter.translate(-circle.center());
        painter.setPen(pen);
        painter.drawEllipse(ring);
        painter.restore();
    }
    painter.setPen(pen);
    painter.drawEllipse(ring);
}

} // namespace quillmar::ui

#include "moc_AvatarView.cpp"
