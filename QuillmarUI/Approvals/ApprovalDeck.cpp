/*
 * Shows pending approvals as a deck: the card of the most urgent request on top, painted strips
 * for some of those behind it, a count, and two controls that open the tray. State changes end in
 * refresh, which picks the top request, gets its card from cardFor, swaps it in with showCard,
 * updates the counts and drops cards no longer needed. A decision on the card starts a hold in
 * beginHold: m_resolving pins the decided request on top, even if the host's next list lacks it,
 * until release lets the next one through. One animation fades the whole content and another the
 * card, both through startFade and stopFade. When no request is left, the content fades out and
 * endDeparture clears it.
 */
#include "QuillmarUI/Approvals/ApprovalDeck.h"

#include "QuillmarUI/Components/NumericRoll.h"
#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "models/Approvals/ApprovalTriage.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

constexpr double kButtonSpacing = 2;
constexpr double kMorePadding = 8;
constexpr double kMoreTrailing = 16;

QFont captionFont()
{
    return QMTypography::font(QMType::metadata);
}

QFont caption2Font(QFont::Weight weight)
{
    QFont font = QMTypography::font(QMType::metadata);
    font.setWeight(weight);
    return font;
}

// Symbols are sized to the ascent of the text beside them, rounded to a whole number: an ascent of
// 11.4 gives a side of 11.
double symbolSide(const QFont& font)
{
    return std::round(QFontMetricsF(font).ascent());
}

// "(3)" in the caution colour; the digits roll when the count changes.
class CountLabel final : public QWidget {
public:
    CountLabel(QMEnvironment& environment, QWidget* parent) : QWidget(parent), m_roll(this, environment)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    void setText(const QString& text)
    {
        m_roll.setText(text);
        // The hint depends on the text: going from "(9)" to "(10)" needs more width, and the
        // header row gives it only once told that the hint changed.
        updateGeometry();
    }
    [[nodiscard]] const QString& text() const { return m_roll.text(); }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(captionFont());
        return {int(std::ceil(metrics.horizontalAdvance(m_roll.text()) + 1)), int(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(captionFont());
        painter.setPen(QMColor::caution.resolve());
        m_roll.paint(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    NumericRoll m_roll;
};

// "Triage ›" in the accent colour.
class TriageButton final : public PaintedButton {
public:
    explicit TriageButton(QWidget* parent) : PaintedButton(parent)
    {
        setAccessibleName(QStringLiteral("Triage all approvals"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // The same sum as in paintEvent plus 8, which leaves 4 on either side of the centred word
        // and chevron. Change both together, or the content is cut off or sits in too wide a
        // button.
        const double width = QFontMetricsF(textFont()).horizontalAdvance(text()) + kButtonSpacing
                             + symbolSide(caption2Font(QFont::Bold)) + 8;
        return {int(std::ceil(width)), ApprovalDeck::kHeaderHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = QMColor::accent.resolve();
        const QFontMetricsF metrics(textFont());
        const double side = symbolSide(caption2Font(QFont::Bold));
        const double width = metrics.horizontalAdvance(text()) + kButtonSpacing + side;
        const double x = (this->width() - width) / 2;
        painter.setFont(textFont());
        painter.setPen(accent);
        painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(text()) + 1, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        painter.drawPixmap(QPointF(x + width - side, (height() - side) / 2),
                           QMSymbols::pixmap(QStringLiteral("chevron.right"), accent, side,
                                             QMSymbols::pixelRatio(painter)));
        paintFocusRing(painter, 6);
    }

private:
    [[nodiscard]] static QFont textFont() { return QMTypography::font(QMType::statusWord); }
    [[nodiscard]] static QString text() { return QStringLiteral("Triage"); }
};

// The band under the card: "▭ ＋N" at its trailing edge; the whole band takes the click.
class MoreLine final : public PaintedButton {
public:
    MoreLine(QMEnvironment& environment, QWidget* parent) : PaintedButton(parent), m_roll(this, environment)
    {
        setAccessibleDescription(QStringLiteral("Opens the approvals tray"));
    }
    void setBehind(qint64 behind)
    {
        // The count must be stored before the roll is set, since drawnText reads m_behind.
        m_behind = behind;
        m_roll.setText(drawnText());
    }
    // What the deck reports through moreText: it keeps the full-width plus even when drawnText has
    // to paint the ASCII one.
    [[nodiscard]] QString text() const { return QStringLiteral("＋") + QString::number(m_behind); }
    // A font without the full-width plus draws the ASCII one rather than a missing-glyph box.
    [[nodiscard]] QString drawnText() const
    {
        if (QRawFont::fromFont(figureFont()).supportsCharacter(QChar(0xFF0B)))
            return text();
        return QStringLiteral("+") + QString::number(m_behind);
    }
    [[nodiscard]] QString accessibleLabel() const override { return ApprovalDeck::moreLabel(m_behind); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = QMColor::inkSecondary.resolve();
        const QFont font = figureFont();
        const QFontMetricsF metrics(font);
        const double side = symbolSide(caption2Font(QFont::DemiBold));
        const double textWidth = metrics.horizontalAdvance(drawnText()) + 1;
        // Laid out from the right edge: in a band 400 wide the figure ends at 400 - 16 - 8 = 376,
        // and the symbol stands 2 to the left of the figure. A longer number therefore pushes the
        // symbol left, and the trailing edge stays put.
        const double right = width() - kMoreTrailing - kMorePadding;
        painter.drawPixmap(QPointF(right - textWidth - kButtonSpacing - side, (height() - side) / 2),
                           QMSymbols::pixmap(QStringLiteral("rectangle.stack"), ink, side,
                                             QMSymbols::pixelRatio(painter)));
        painter.setFont(font);
        painter.setPen(ink);
        m_roll.paint(painter, QRectF(right - textWidth, 0, textWidth, height()), Qt::AlignRight | Qt::AlignVCenter);
        paintFocusRing(painter, 6);
    }

private:
    [[nodiscard]] static QFont figureFont() { return QMTypography::font(QMType::progressValue); }

    NumericRoll m_roll;
    qint64 m_behind = 0;
};

// The card with the strips of the requests behind it under its bottom edge, and the band
// below kept free for the more line.
class CardStack final : public QWidget {
public:
    CardStack(const ApprovalDeck& deck, QWidget* parent) : QWidget(parent), m_deck(deck)
    {
        auto* layout = new QVBoxLayout(this);
        // The bottom margin keeps the band out of the card's reach. The more line is not in this
        // layout; resizeEvent places it there by hand.
        layout->setContentsMargins(0, 0, 0, ApprovalDeck::kMoreBand);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ApprovalCard* card = m_deck.card();
        if (!card)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF under(card->geometry());
        // The deeper strip first, the nearer over it.
        for (int n = m_deck.underCardDepth(); n >= 1; --n) {
            const ApprovalDeck::Strip strip = ApprovalDeck::strip(n);
            // Placed from the card's bottom edge: a larger offset moves the strip further down,
            // and the inset is taken from both sides, so the strip stays centred under the card.
            const QRectF shape(under.left() + strip.inset, under.bottom() + 1 + strip.offset - strip.height,
                               under.width() - 2 * strip.inset, strip.height);
            painter.setOpacity(strip.opacity);
            painter.fillPath(bottomRounded(shape, strip.radius), QMColor::paper.resolve());
            painter.setPen(QPen(QMColor::hairline.resolve(), 1));
            painter.setBrush(Qt::NoBrush);
            // The 1-point outline runs along the middle of its pen, so the path is drawn in by
            // half a point at the sides and bottom to stay inside the fill. The radius shrinks by
            // the same half to keep the curves parallel.
            painter.drawPath(bottomRounded(shape.adjusted(0.5, 0, -0.5, -0.5), std::max(0.0, strip.radius - 0.5)));
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The deck may have no more line yet when the stack is resized, hence the check.
        if (QWidget* more = m_deck.moreButton())
            more->setGeometry(0, height() - ApprovalDeck::kMoreBand, width(), ApprovalDeck::kMoreBand);
    }

private:
    // Square top corners, bottom corners rounded by `radius`.
    static QPainterPath bottomRounded(const QRectF& r, double radius)
    {
        // Limits the radius so that the two corner arcs fit: a radius of 12 on a strip 8 high and
        // 100 wide becomes 8.
        const double rad = std::min({radius, r.height(), r.width() / 2});
        QPainterPath path;
        path.moveTo(r.topLeft());
        path.lineTo(r.topRight());
        path.lineTo(r.right(), r.bottom() - rad);
        // Qt counts angles anticlockwise from three o'clock, so 0 with a sweep of -90 goes from
        // the right edge down to the bottom. The other corner goes from 270, the bottom, round to
        // the left edge.
        path.arcTo(QRectF(r.right() - 2 * rad, r.bottom() - 2 * rad, 2 * rad, 2 * rad), 0, -90);
        path.lineTo(r.left() + rad, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad, 2 * rad, 2 * rad), 270, -90);
        path.closeSubpath();
        return path;
    }

    const ApprovalDeck& m_deck;
};

} // namespace

ApprovalDeck::ApprovalDeck(QMEnvironment& environment, QList<ApprovalRequest> requests, Callbacks callbacks,
                           QWidget* parent)
    : QWidget(parent), m_environment(environment), m_requests(std::move(requests)),
      m_callbacks(std::move(callbacks)), m_deckFade(this), m_cardFade(this)
{
    // Maximum makes the size hint the greatest height, so a layout with room to spare does not
    // stretch the deck.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Hiding and the deck fade act on this inner widget, not on the deck itself. The deck's own
    // visibility stays with its host, and hideEvent is not set off by the deck running empty.
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    auto* header = new QWidget(m_content);
    header->setMinimumHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new TokenLabel(kHeading, QMTypography::font(QMType::sectionHeader), QMColor::caution, header));
    m_count = new CountLabel(environment, header);
    headerRow->addWidget(m_count);
    headerRow->addWidget(new HairlineRule(Qt::Horizontal, header), 1, Qt::AlignVCenter);
    m_triage = new TriageButton(header);
    headerRow->addWidget(m_triage);
    column->addWidget(header);

    // The stack comes before the more line, which is its child, and before the first refresh,
    // which creates cards inside it.
    m_stack = new CardStack(*this, m_content);
    m_more = new MoreLine(environment, m_stack);
    column->addWidget(m_stack);
    // Taller than its content, the deck leaves the rest empty: the band stays right under the card.
    column->addStretch();

    connect(m_triage, &PaintedButton::activated, this, &ApprovalDeck::openTray);
    connect(m_more, &PaintedButton::activated, this, &ApprovalDeck::openTray);
    for (QVariantAnimation* animation : {&m_deckFade, &m_cardFade}) {
        connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant& value) {
            // The target is null once the fade was stopped or the widget was deleted in the middle
            // of it, so late values go nowhere.
            if (QWidget* target = fadeTarget(*animation)) {
                if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect()))
                    effect->setOpacity(value.toDouble());
            }
        });
        connect(animation, &QVariantAnimation::finished, this, [this, animation] {
            // Taking the effect off at the end lets the widget paint directly again. For a
            // departing deck the content must then be hidden at once by endDeparture, or it would
            // reappear at full opacity.
            stopFade(*animation);
            if (animation == &m_deckFade && m_leaving)
                endDeparture();
        });
    }
    // Starts hidden so that the first refresh sees a deck that is entering, or, with no requests,
    // leaves it hidden without a departure.
    m_content->hide();
    refresh(false);
}

// The geometry of the nth strip, counted from 1 at the card. In field order, n = 1 gives 8, 10, 8,
// 8 and 0.8, and n = 2 gives 16, 20, 12, 16 and 0.6; the third value stops growing at 12.
ApprovalDeck::Strip ApprovalDeck::strip(int n)
{
    return {8.0 * n, 10.0 * n, std::min(8.0 * n, 12.0), 8.0 * n, 1.0 - 0.2 * n};
}

// Gives "1 more approval waiting" and "2 more approvals waiting"; the more line uses it as its
// accessible label.
QString ApprovalDeck::moreLabel(qint64 behind)
{
    return QString::number(behind) + QStringLiteral(" more approval") + (behind == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" waiting");
}

// Takes the whole new list, in whatever order. A hold in progress survives it, because topRequest
// looks at m_resolving before the list.
void ApprovalDeck::setRequests(QList<ApprovalRequest> requests)
{
    m_requests = std::move(requests);
    refresh(true);
}

std::optional<ApprovalRequest> ApprovalDeck::topRequest() const
{
    if (m_resolving)
        return m_resolving;
    if (m_requests.isEmpty())
        return std::nullopt;
    // Finds the first request by triage order without sorting the list; among equals the earlier
    // in the list wins. The result is a copy, so it stays valid when the list is replaced.
    return *std::min_element(m_requests.begin(), m_requests.end(), &ApprovalTriage::precedes);
}

qint64 ApprovalDeck::behindCount() const
{
    const auto top = topRequest();
    if (!top)
        return 0;
    // Counts by id rather than taking one off the size, because the request on hold may or may not
    // still be in the list. With A held over B and C the answer is 2 whether the host has removed
    // A or not.
    return std::count_if(m_requests.begin(), m_requests.end(),
                         [&](const ApprovalRequest& request) { return request.id != top->id; });
}

qint64 ApprovalDeck::pendingCount() const
{
    // The request on top is counted even if it is already decided and held, so the number drops
    // when the hold ends, not at the press.
    return topRequest() ? 1 + behindCount() : 0;
}

int ApprovalDeck::underCardDepth() const
{
    return topRequest() ? int(std::min<qint64>(behindCount(), kMaximumStrips)) : 0;
}

QString ApprovalDeck::countText() const
{
    // The cast holds because the constructor makes m_count a CountLabel, a class that cannot be
    // named outside this translation unit.
    return static_cast<const CountLabel*>(m_count)->text();
}

QString ApprovalDeck::moreText() const
{
    return static_cast<const MoreLine*>(m_more)->text();
}

qsizetype ApprovalDeck::pendingReleases() const
{
    // Counts the timers still running. An entry whose timer was deleted or has stopped does not
    // count.
    return std::count_if(m_releases.begin(), m_releases.end(),
                         [](const QPointer<QTimer>& timer) { return timer && timer->isActive(); });
}

// Keeps the decided card on top for a while so its outcome can be seen. Each hold takes a new
// generation number, and release obeys only the latest: if a second hold starts as generation 2
// while the timer of generation 1 runs, that timer fires without effect and the second hold keeps
// its full time.
void ApprovalDeck::beginHold(const ApprovalRequest& request)
{
    ++m_holdGeneration;
    const quint64 generation = m_holdGeneration;
    // Nothing waits behind a hidden deck: the hold is over as soon as it begins.
    if (!isVisible()) {
        m_resolving.reset();
        return;
    }
    m_resolving = request;
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("hold release"));
    timer->setSingleShot(true);
    // Never early: the card stays the whole 0.65 s.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer, generation] {
        // Runs inside the timer's own signal, so the timer is taken off the list here and deleted
        // later from the event loop.
        m_releases.removeAll(timer);
        timer->deleteLater();
        release(generation);
    });
    m_releases.append(timer);
    timer->start(m_environment.milliseconds(kHoldSeconds));
    refresh(true);
}

void ApprovalDeck::release(quint64 generation)
{
    if (generation != m_holdGeneration)
        return;
    // With the pin gone, refresh goes back to the list: the next request comes up, or the deck
    // departs if none is left.
    m_resolving.reset();
    refresh(true);
}

void ApprovalDeck::openTray()
{
    // Shared by the Triage button and the more line. The haptic plays even when the host gave no
    // callback.
    QMHaptics::play(m_environment, QMHaptics::Semantic::switchEvent);
    if (m_callbacks.onOpenTray)
        m_callbacks.onOpenTray();
}

QMAnimation ApprovalDeck::motion() const
{
    return m_environment.reduceMotion() ? QMMotion::reduced() : QMMotion::settle();
}

// Returns the card for a request, reusing the one kept under its id while the content is equal. A
// reused card keeps its own state, such as a decision already made, and the worker and grant it
// was given when created: the host is asked for those once per card, not at each refresh.
ApprovalCard* ApprovalDeck::cardFor(const ApprovalRequest& request)
{
    if (ApprovalCard* kept = m_cards.value(request.id)) {
        if (kept->request() == request)
            return kept;
        // The same id now asks something else: a new card, so what is approved is what is shown.
        m_cards.remove(request.id);
        // The card on show is not deleted here, since it is still in the layout and m_card points
        // to it. It is already out of m_cards, which is how showCard knows to delete it when the
        // replacement goes in.
        if (kept != m_card) {
            kept->hide();
            kept->deleteLater();
        }
    }
    ApprovalCard::Callbacks callbacks;
    callbacks.onDecision = [this, request](Verdict verdict) {
        // The hold begins before the host hears of the decision. The host may answer at once with
        // a list without this request, and without the pin the next card would replace this one
        // before its outcome was seen. The request is captured by value, so it outlives such a
        // change of list.
        beginHold(request);
        if (m_callbacks.onDecision)
            m_callbacks.onDecision(request, verdict);
    };
    // Set only when the host has the callback, because the card offers Ask Why and Pause Worker
    // according to whether theirs are given. Neither starts a hold, as nothing is decided by them.
    if (m_callbacks.onWhy)
        callbacks.onWhy = [this, request] { m_callbacks.onWhy(request); };
    if (m_callbacks.onPauseWorker)
        callbacks.onPauseWorker = [this, request] { m_callbacks.onPauseWorker(request); };
    if (m_callbacks.onGrant) {
        callbacks.onGrant = [this, request](GrantScope scope) {
            beginHold(request);
            m_callbacks.onGrant(request, scope);
        };
    }
    if (m_callbacks.onAlways) {
        callbacks.onAlways = [this, request] {
            beginHold(request);
            m_callbacks.onAlways(request);
        };
    }
    std::optional<Worker> worker = m_callbacks.workerFor ? m_callbacks.workerFor(request) : std::nullopt;
    std::optional<ApprovalCard::GrantAffordance> grant =
        m_callbacks.grantAffordance ? m_callbacks.grantAffordance(request) : std::nullopt;
    // The false says that this computer cannot give a biometric check, so a request that needs one
    // cannot be approved on this card.
    auto* card = new ApprovalCard(m_environment, request, std::move(worker), std::move(callbacks), std::move(grant),
                                  false, m_stack);
    card->hide();
    m_cards.insert(request.id, card);
    return card;
}

// Puts a card in the stack in place of the current one. The same card again is left alone, so a
// refresh that changes only the counts does not restart its fade.
void ApprovalDeck::showCard(ApprovalCard* card, bool animate)
{
    if (card == m_card)
        return;
    auto* layout = static_cast<QVBoxLayout*>(m_stack->layout());
    // Has to come before the swap: the running fade's effect sits on the outgoing card, which may
    // be kept and shown again later.
    stopFade(m_cardFade);
    if (m_card) {
        layout->removeWidget(m_card);
        m_card->hide();
        // A card still in m_cards is only hidden here; pruneCards decides whether it goes. One
        // that is no longer there was replaced by cardFor, and nothing else would delete it.
        if (!m_cards.values().contains(m_card))
            m_card->deleteLater();
    }
    m_card = card;
    layout->addWidget(card);
    card->show();
    // Cards are siblings of the more line and are often created after it, which would place them
    // above it.
    m_more->raise();
    if (animate)
        startFade(m_cardFade, card, 0, 1);
}

// Deletes the cards whose requests are neither in the list nor on hold. The card on show is
// spared, so callers must change or clear m_card first if it is to go. Deletion waits for the
// event loop because a card's own callback can lead here, through beginHold and refresh, while
// that card's code is still running.
void ApprovalDeck::pruneCards()
{
    QSet<QUuid> kept;
    for (const ApprovalRequest& request : m_requests)
        kept.insert(request.id);
    if (m_resolving)
        kept.insert(m_resolving->id);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!kept.contains(it.key()) && it.value() != m_card) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
}

// Brings the widgets in line with the requests and the hold. With no top request it starts the
// departure once, and further calls during the fade change nothing; with one, it cancels a
// departure, shows the card and sets the counts.
void ApprovalDeck::refresh(bool animate)
{
    const auto top = topRequest();
    if (!top) {
        // isHidden tells whether the content itself was hidden, not whether it can be seen, so
        // this also works while the deck or its window is not shown.
        if (m_content->isHidden()) {
            pruneCards();
        } else if (!m_leaving) {
            // The deck leaves: the last card stays in place while it fades.
            m_leaving = true;
            startFade(m_deckFade, m_content, 1, 0);
            // startFade does nothing when the duration is zero, as in a deck that is not visible.
            // No finished signal would then come, so the departure is completed here.
            if (m_deckFade.state() != QAbstractAnimation::Running)
                endDeparture();
        }
        return;
    }
    if (m_leaving) {
        // A request that arrives during the fade-out brings the content straight back to full
        // opacity. As the content was never hidden, this does not count as entering, and the new
        // card fades in by itself.
        stopFade(m_deckFade);
        m_leaving = false;
    }
    const bool entering = m_content->isHidden();
    if (entering)
        m_content->show();
    // An entering deck fades as a whole, so its card does not fade as well; the two opacities
    // would multiply.
    showCard(cardFor(*top), animate && !entering);
    const qint64 behind = behindCount();
    static_cast<CountLabel*>(m_count)->setText(QStringLiteral("(") + QString::number(pendingCount())
                                               + QStringLiteral(")"));
    m_triage->setVisible(behind >= 1);
    m_more->setVisible(behind >= 1);
    static_cast<MoreLine*>(m_more)->setBehind(behind);
    // Runs after showCard, when m_card is already the new card and the former one can be deleted
    // if its request is gone.
    pruneCards();
    relayout();
    if (entering && animate)
        startFade(m_deckFade, m_content, 0, 1);
}

// Returns a reference so that startFade and stopFade can set and clear the target belonging to the
// animation they were given.
QPointer<QWidget>& ApprovalDeck::fadeTarget(QVariantAnimation& animation)
{
    return &animation == &m_deckFade ? m_deckFadeTarget : m_cardFadeTarget;
}

void ApprovalDeck::startFade(QVariantAnimation& animation, QWidget* target, double from, double to)
{
    stopFade(animation);
    const QMAnimation shape = motion();
    // Nobody sees a fade in a hidden deck, so it is skipped and the target stays at full opacity.
    // A caller that is fading out must therefore hide the target itself.
    const int duration = isVisible() ? m_environment.milliseconds(shape) : 0;
    if (duration <= 0)
        return;
    auto* effect = new QGraphicsOpacityEffect(target);
    effect->setOpacity(from);
    // The widget takes ownership of the effect; stopFade deletes it by setting a null one.
    target->setGraphicsEffect(effect);
    fadeTarget(animation) = target;
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.setEasingCurve(shape.easing);
    animation.setDuration(duration);
    animation.start();
}

void ApprovalDeck::stopFade(QVariantAnimation& animation)
{
    // Stopping by hand emits no finished signal in Qt. Whoever stops a departure must therefore
    // call endDeparture or reset m_leaving itself, as hideEvent and refresh do.
    animation.stop();
    if (QPointer<QWidget>& target = fadeTarget(animation)) {
        target->setGraphicsEffect(nullptr);
        target.clear();
    }
}

void ApprovalDeck::relayout()
{
    // A change inside a widget not shown yet reaches no layout above it by itself.
    for (QWidget* widget : {m_stack, m_content, static_cast<QWidget*>(this)}) {
        widget->layout()->invalidate();
        widget->updateGeometry();
    }
    // The strips depend on the number of requests behind, which can change without any change of
    // size, so the repaint is asked for explicitly.
    m_stack->update();
}

void ApprovalDeck::endDeparture()
{
    // Nothing is drawn and no card is kept for a request gone.
    m_leaving = false;
    m_content->hide();
    if (m_card) {
        static_cast<QVBoxLayout*>(m_stack->layout())->removeWidget(m_card);
        m_card->hide();
        // Must be cleared before pruneCards, which passes over the card on show; the last card
        // would otherwise stay in m_cards after its request is gone.
        m_card = nullptr;
    }
    pruneCards();
    relayout();
}

void ApprovalDeck::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopFade(m_cardFade);
    stopFade(m_deckFade);
    // The stopped fade will not report its end, so the departure is finished here. Otherwise
    // m_leaving would stay set and the content would still be there when the deck is shown again.
    if (m_leaving)
        endDeparture();
    if (m_releases.isEmpty())
        return;
    // A hold ends at once when nothing can be seen of it.
    for (const QPointer<QTimer>& timer : std::exchange(m_releases, {})) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    // The timers are stopped, so the current generation is released by hand: the pin goes, and the
    // deck already stands at the next request when it is shown again.
    release(m_holdGeneration);
}

} // namespace quillmar::ui

#include "moc_ApprovalDeck.cpp"
