/*
 * Shows one of a case's streams at a time and cross-fades when another is chosen. choose() writes
 * the stream through its binding, brings a switch still running to its end, then builds the new
 * pane in a holder and animates the opacity of both holders. settle() is the common end of a
 * switch, whether the animation finished, was cut short or had no duration. A new case goes
 * through setGroup() to the pane already there. Once settled, the holder of the shown pane carries
 * no effect.
 */
#include "QuillmarCompanion/Views/Sessions/SessionStreams.h"

#include "QuillmarCompanion/Views/Sessions/SessionActivityPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionHistoryPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionMemoryPane.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QButtonGroup>
#include <QPainter>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillmar::sessionviews {

QString SessionStreams::label(SessionStream stream)
{
    switch (stream) {
    case SessionStream::chat:
        return QStringLiteral("Chat");
    case SessionStream::activity:
        return QStringLiteral("Activity");
    case SessionStream::history:
        return QStringLiteral("History");
    case SessionStream::memory:
        return QStringLiteral("Memory");
    }
    // Reached only by a value outside the enum: the switch has no default, so the compiler can
    // warn when a stream is added without a label.
    return {};
}

std::optional<SessionStream> SessionStreams::fromRaw(QStringView raw)
{
    return enumFromRawValue<SessionStream>(raw);
}

StreamBlur::StreamBlur(double radius, QObject* parent) : QGraphicsBlurEffect(parent)
{
    setBlurHints(QGraphicsBlurEffect::QualityHint);
    setBlurRadius(radius);
}

void StreamBlur::setOpacity(double opacity)
{
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
}

void StreamBlur::draw(QPainter* painter)
{
    painter->save();
    // Multiplied into the opacity the painter already has, so a fade at 0.5 inside something drawn
    // at 0.5 comes out at 0.25.
    painter->setOpacity(painter->opacity() * m_opacity);
    // Radius 0 draws the source itself.
    QGraphicsBlurEffect::draw(painter);
    painter->restore();
}

// Only a StreamBlur is reused or taken away. An effect of another kind stays at radius 0, but
// setting a blur replaces it, and the widget deletes the one replaced.
void StreamBlur::apply(QWidget* content, double radius)
{
    if (!content)
        return;
    auto* blur = qobject_cast<StreamBlur*>(content->graphicsEffect());
    if (radius <= 0) {
        if (blur)
            content->setGraphicsEffect(nullptr);
        return;
    }
    if (!blur) {
        blur = new StreamBlur(radius, content);
        content->setGraphicsEffect(blur);
    }
    blur->setBlurRadius(radius);
}

double StreamBlur::radius(const QWidget* content)
{
    if (!content)
        return 0;
    const auto* blur = qobject_cast<const StreamBlur*>(content->graphicsEffect());
    return blur ? blur->blurRadius() : 0;
}

// A target from another case is passed over, not cleared, so it counts again once its case is
// back. Otherwise, take workers A without an event, B at 10:00 and C at 10:00: B replaces A
// because A has no event, C does not replace B because it is not later, and the answer is B.
std::optional<WorkerID> SessionStreamSection::chatWorker(const SessionGroup& group,
                                                         const std::optional<WorkerID>& chatTarget)
{
    if (chatTarget)
        for (const Worker& worker : group.workers)
            if (worker.id == *chatTarget)
                return worker.id;
    const Worker* latest = nullptr;
    for (const Worker& worker : group.workers) {
        if (!latest) {
            latest = &worker;
            continue;
        }
        // Strictly later only: of equal times the earlier listed stays.
        if (worker.lastEventAt && (!latest->lastEventAt || *latest->lastEventAt < *worker.lastEventAt))
            latest = &worker;
    }
    if (!latest)
        return std::nullopt;
    return latest->id;
}

SessionStreamSection::SessionStreamSection(Setup setup, QWidget* parent)
    : QWidget(parent), m_sessions(setup.runtime.open(this)), m_environment(setup.environment), m_group(std::move(setup.group)),
      m_stream(std::move(setup.stream)), m_chatTarget(std::move(setup.chatTarget)), m_draft(std::move(setup.draft)),
      m_openAgentKeys(std::move(setup.openAgentKeys))
{
    auto* picker = new QWidget(this);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    m_shown = m_stream.get();
    for (const SessionStream stream : allCases<SessionStream>()) {
        auto* segment = new QPushButton(SessionStreams::label(stream), picker);
        segment->setCheckable(true);
        segment->setChecked(stream == m_shown);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_segments->addButton(segment, int(stream));
        row->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked, so choose() can check a segment without
    // being called again.
    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) { choose(SessionStream(id)); });

    m_area = new QWidget(this);
    m_areaStack = new QStackedLayout(m_area);
    // StackAll keeps the holders visible together; the default mode shows one at a time, and the
    // two panes could not cross-fade.
    m_areaStack->setStackingMode(QStackedLayout::StackAll);
    m_areaStack->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(picker);
    column->addWidget(m_area, 1);

    m_switch = new QVariantAnimation(this);
    m_switch->setStartValue(0.0);
    m_switch->setEndValue(1.0);
    // At 0.25 the arriving pane is drawn at 0.25 and the leaving one at 0.75. Holder and effect
    // are both looked up on each step, since either may be gone by then.
    connect(m_switch, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double progress = value.toDouble();
        if (m_paneHolder)
            if (auto* fade = qobject_cast<StreamBlur*>(m_paneHolder->graphicsEffect()))
                fade->setOpacity(progress);
        if (m_leavingHolder)
            if (auto* fade = qobject_cast<StreamBlur*>(m_leavingHolder->graphicsEffect()))
                fade->setOpacity(1 - progress);
    });
    connect(m_switch, &QVariantAnimation::finished, this, &SessionStreamSection::settle);

    m_pane = makePane(m_shown);
    m_paneHolder = m_pane->parentWidget();
}

QList<QAbstractButton*> SessionStreamSection::segments() const
{
    return m_segments->buttons();
}

QWidget* SessionStreamSection::makePane(SessionStream stream)
{
    auto* holder = new QWidget(m_area);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* pane = nullptr;
    switch (stream) {
    case SessionStream::chat:
        pane = new workerviews::ConversationPane(
            workerviews::ConversationPane::Setup{
                .runtime = m_sessions.fleet(),
                .environment = m_environment,
                .workers = m_group.workers,
                .target = {[this] { return chatWorker(m_group, m_chatTarget.get()); },
                           [this](std::optional<WorkerID> worker) { m_chatTarget.set(std::move(worker)); }},
                .draft = m_draft,
                .emptyMessage = workerviews::ConversationPane::kSessionsEmptyMessage,
                .threadBottom = kThreadBottom,
                .openAgentKeys = m_openAgentKeys,
            },
            holder);
        break;
    case SessionStream::activity:
        pane = new SessionActivityPane(m_sessions.fleet(), m_environment, m_group, kActivityBottom, holder);
        break;
    case SessionStream::history:
        pane = new SessionHistoryPane(m_sessions, m_environment, m_group, holder);
        break;
    case SessionStream::memory:
        pane = new SessionMemoryPane(m_sessions, m_environment, m_group, holder);
        break;
    }
    layout->addWidget(pane, 0);
    layout->setStretch(0, 1);
    m_areaStack->addWidget(holder);
    holder->show();
    return pane;
}

// Goes by the pane's actual type. m_group must already be the new case: the chat's target binding
// works out its worker from m_group at the moment it is read.
void SessionStreamSection::handGroup(QWidget* pane)
{
    if (auto* chat = qobject_cast<workerviews::ConversationPane*>(pane)) {
        chat->setWorkers(m_group.workers);
        chat->refresh();
    } else if (auto* activity = qobject_cast<SessionActivityPane*>(pane)) {
        activity->setGroup(m_group);
    } else if (auto* history = qobject_cast<SessionHistoryPane*>(pane)) {
        history->setGroup(m_group);
    } else if (auto* memory = qobject_cast<SessionMemoryPane*>(pane)) {
        memory->setGroup(m_group);
    }
}

void SessionStreamSection::setGroup(SessionGroup group)
{
    m_group = std::move(group);
    handGroup(m_pane);
}

void SessionStreamSection::choose(SessionStream stream)
{
    const bool reduce = m_environment.reduceMotion();
    const ui::QMAnimation animation =
        reduce ? ui::QMMotion::reduced() : ui::QMAnimation{QEasingCurve(QEasingCurve::InOutQuad), kSwitchSeconds};
    // Written before the check below, so the binding and the checked segment follow the request
    // even when that stream is already shown.
    m_stream.set(stream);
    if (QAbstractButton* segment = m_segments->button(int(stream)))
        segment->setChecked(true);
    if (stream == m_shown)
        return;
    // A switch still running ends where it was heading first.
    if (m_switch->state() == QAbstractAnimation::Running)
        m_switch->stop();
    // Stopping an animation early does not emit finished, so the pane that was leaving is taken
    // away here, before the pointers are used again. The pane that was arriving then becomes the
    // one that leaves.
    settle();
    m_shown = stream;
    m_leaving = m_pane;
    m_leavingHolder = m_paneHolder;
    m_pane = makePane(stream);
    m_paneHolder = m_pane->parentWidget();
    // Both fade; without reduced motion both also blur while they do.
    for (QWidget* holder : {m_paneHolder.data(), m_leavingHolder.data()}) {
        if (!holder)
            continue;
        // With reduced motion the effect is still needed for its opacity; radius 0 makes it a fade
        // alone.
        auto* fade = new StreamBlur(reduce ? 0 : StreamBlur::kTransitionRadius, holder);
        fade->setOpacity(holder == m_paneHolder ? 0.0 : 1.0);
        holder->setGraphicsEffect(fade);
    }
    m_paneHolder->raise();
    // 0.2 s at scale 1 gives 200 ms, at scale 0.5 it gives 100. At scale 0 no animation is
    // started, so nothing would emit finished and settle() is called directly.
    const int duration = int(animation.seconds * 1000 * m_environment.animationScale());
    if (duration <= 0) {
        settle();
        return;
    }
    m_switch->setEasingCurve(animation.easing);
    m_switch->setDuration(duration);
    m_switch->start();
}

// May be called with nothing leaving: it then just strips the effect from the current holder.
void SessionStreamSection::settle()
{
    if (m_leavingHolder) {
        m_areaStack->removeWidget(m_leavingHolder);
        m_leavingHolder->hide();
        m_leavingHolder->deleteLater();
    }
    m_leaving = nullptr;
    m_leavingHolder = nullptr;
    // At rest: no effect at all.
    if (m_paneHolder)
        m_paneHolder->setGraphicsEffect(nullptr);
}

} // namespace quillmar::sessionviews

#include "moc_SessionStreams.cpp"
