/*
 * Turns a worker character into painted frames by steering a bot engine with seconds counted from
 * the view's creation. A new character goes through apply(), which retargets the engine, opens a
 * morph window when the view is not live and updates the timer. A tick only asks for a repaint;
 * paintEvent then reads the clock once, takes frame and colour for that moment, and may switch
 * engine states on the way. Show, hide, tick and paint keep m_isVisible, which helps decide the
 * target state and whether the timer runs.
 */
#include "QuillmarUI/Workers/CharacterView.h"

#include "QuillmarUI/Character/BotFramePainter.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace quillmar::ui {

using character::BotEngine;
using character::BotExpression;
using character::BotFrame;
using character::PindleSkins::color;
using character::StateDef;

namespace {

// The shortest morph window after a change, and what is added to it, seconds.
constexpr double kMinimumMorph = 0.45;
constexpr double kMorphTail = 0.2;

} // namespace

QWidget* CharacterView::Factory::create(const WorkerCharacter& character, bool isAnimating, const QColor& paper,
                                        CharacterFit fit, QWidget* parent) const
{
    return new CharacterView(m_environment, character, isAnimating, paper, fit, {}, parent);
}

// m_options takes over the argument first, and the repertoire and engine then read it, so it must
// stay declared before them. A frozen view starts in the action's own state because apply() never
// retargets it; any other starts still and moves to the live state once shown.
CharacterView::CharacterView(QMEnvironment& environment, const WorkerCharacter& character, bool isAnimating,
                             const QColor& paper, CharacterFit fit, Options options, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_character(character), m_isAnimating(isAnimating),
      m_paper(paper), m_fit(fit), m_options(std::move(options)),
      m_repertoire{m_options.repertoire, kRepertoireGap},
      m_engine(100, m_options.frozenAt ? character.action.state : character.action.stillState(), character.shape,
               character.expression),
      m_applied(character), m_epoch(environment.clock().now()), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hideFromAccessibility(this);
    m_timer->setObjectName(QStringLiteral("characterTick"));
    m_timer->setInterval(kTickMilliseconds);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &CharacterView::tick);
    connect(&m_environment, &QMEnvironment::reduceMotionChanged, this, [this] {
        updateTimer();
        update();
    });
}

CharacterView::~CharacterView() = default;

Date CharacterView::now() const
{
    return m_environment.clock().now();
}

double CharacterView::sinceEpoch() const
{
    return now().secondsSince(m_epoch);
}

bool CharacterView::isLive() const
{
    return !m_options.frozenAt && m_isAnimating && m_isVisible && !m_environment.reduceMotion();
}

bool CharacterView::isTicking() const
{
    return m_timer->isActive();
}

bool CharacterView::morphActive() const
{
    return m_morphUntil && *m_morphUntil > now();
}

// Depends on isLive(), so the same character can ask for a different state after the view is shown
// or hidden.
CharacterView::StateId CharacterView::target(const WorkerCharacter& character) const
{
    return isLive() ? character.action.state : character.action.stillState();
}

double CharacterView::clockTime(Date date) const
{
    if (m_options.frozenAt)
        return *m_options.frozenAt;
    const double elapsed = date.secondsSince(m_epoch);
    if (isLive())
        return elapsed + m_options.phase;
    if (morphActive())
        return elapsed;
    // At rest the clock is never earlier than the state's rest time, or 1.0 for a state without
    // one. With a rest time of 1.0, an elapsed 0.2 gives 1.0 and an elapsed 10 gives 10.
    return std::max(StateDef::restTimes().value(m_engine.cur(), 1.0), elapsed);
}

void CharacterView::setCharacter(const WorkerCharacter& character)
{
    if (character == m_character)
        return;
    m_character = character;
    apply(character, sinceEpoch());
}

void CharacterView::apply(const WorkerCharacter& character, double t)
{
    if (m_options.frozenAt)
        return;
    const StateId state = target(character);
    // The engine's state is compared too, since showing an animating view can change the target
    // while the character stays the same.
    if (m_applied == character && m_engine.cur() == state)
        return;
    m_engine.setShape(character.shape, t);
    m_engine.setExpression(BotExpression::table(character.expression), t);
    // The start time moves only with the state, so a change of shape or expression alone does not
    // restart the wait for the follow-up.
    if (m_engine.cur() != state) {
        m_engine.setState(state, t);
        m_actionStartedAt = t;
    }
    m_applied = character;
    // A state whose morph is 0.3 s gets max(0.3, 0.45) + 0.2 = 0.65 s of ticks; one of 0.6 s gets
    // 0.8 s.
    if (!isLive() && !m_environment.reduceMotion())
        m_morphUntil = now().addingSeconds(std::max(StateDef::table().value(state).morph, kMinimumMorph) + kMorphTail);
    updateTimer();
    update();
}

BotFrame CharacterView::frameAt(double t)
{
    if (m_options.frozenAt)
        return m_engine.frame(true, t, m_options.wander, m_options.sweep);
    // A view that is not live never advances to follow-up or repertoire states here, and it
    // ignores the wander and sweep options.
    if (!isLive())
        return m_engine.frame(false, t, 1, 0);
    const WorkerCharacter::Action& action = m_character.action;
    // Once the engine has left action.state this test fails, so the follow-up is taken once per
    // start. An action started at 5 with a minimum duration of 2 hands over at the first frame
    // whose t is at least 7.
    if (action.then && m_engine.cur() == action.state) {
        const StateDef def = StateDef::table().value(action.state);
        if (def.minDuration.value_or(def.duration) <= t - m_actionStartedAt)
            m_engine.setState(*action.then, t);
    }
    // Tests the character's action, not the engine's state, so a follow-up that leads to idle does
    // not start the repertoire.
    if (action.state == StateId::idle) {
        if (const std::optional<StateId> state = m_repertoire.state(t); state && *state != m_engine.cur())
            m_engine.setState(*state, t);
    }
    return m_engine.frame(true, t, m_options.wander, m_options.sweep);
}

QColor CharacterView::bodyColorAt(double t) const
{
    // A drained character keeps its grey even when a colour ring is set.
    if (isLive() && !m_options.colorRing.isEmpty() && !m_character.isDrained)
        return color(m_options.colorRing.at(m_repertoire.burstIndex(int(m_options.colorRing.size()), t)));
    return color(m_character.isDrained ? ColorId::gris : m_character.color);
}

BotFrame CharacterView::currentFrame()
{
    return frameAt(clockTime(now()));
}

QColor CharacterView::currentBodyColor() const
{
    return bodyColorAt(clockTime(now()));
}

void CharacterView::tick()
{
    // A view scrolled out of sight gets no paint events; it stops here and starts again
    // from the paint that shows it.
    if (isVisible() && visibleRegion().isEmpty())
        m_isVisible = false;
    // On the first tick after a morph window ends this stops the timer, and the update below still
    // paints the resting frame.
    updateTimer();
    update();
}

void CharacterView::updateTimer()
{
    // A morph window keeps even a non-animating view ticking, but only while it is seen and Reduce
    // Motion is off.
    const bool runs = !m_environment.reduceMotion() && m_isVisible
                      && ((!m_options.frozenAt && m_isAnimating) || morphActive());
    if (runs && !m_timer->isActive())
        m_timer->start();
    else if (!runs && m_timer->isActive())
        m_timer->stop();
}

void CharacterView::setShown(bool shown)
{
    if (m_isVisible == shown)
        return;
    // Must be set before apply(), because target() reads it through isLive().
    m_isVisible = shown;
    if (shown)
        apply(m_character, sinceEpoch());
    updateTimer();
}

void CharacterView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setShown(true);
}

void CharacterView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    setShown(false);
}

void CharacterView::paintEvent(QPaintEvent*)
{
    // Comes before the clock is read, as becoming visible can make the view live and change which
    // time clockTime() returns.
    if (isVisible() && !m_isVisible && !visibleRegion().isEmpty())
        setShown(true);
    const double t = clockTime(now());
    const BotFrame frame = frameAt(t);
    const QColor body = bodyColorAt(t);
    QPainter painter(this);
    const double side = std::min(width(), height());
    // The engine's origin lands on the view's centre. A snug view 104 wide and 200 high is scaled
    // by 104 / 208 = 0.5.
    painter.translate(width() / 2.0, height() / 2.0);
    const double scale = side / (m_fit == CharacterFit::roomy ? kRoomySpan : kSnugSpan);
    painter.scale(scale, scale);
    character::BotFramePainter::paint(painter, frame, body, m_paper);
}

} // namespace quillmar::ui

#include "moc_CharacterView.cpp"
