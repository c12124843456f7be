#pragma once
// The lower part of a case's detail: a segmented switch between the case's four streams (its
// conversation with one of its workers, its activity, its history and its memory) over the
// area that shows the chosen one. The section keeps nothing: the chosen stream, the worker last
// picked in the chat and the chat draft are the panel's, read and written through bindings, so
// they carry over from case to case. The pane's identity is the stream: another stream replaces
// the pane (a fade, with both panes blurred by 2 px while it runs unless motion is reduced),
// another case hands the same pane the new case. Main thread only.

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "models/Coding/Coding.h"
#include "models/Sessions/SessionGroup.h"

#include <QGraphicsBlurEffect>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QStackedLayout;
class QVariantAnimation;

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

QUILLMAR_ENUM(SessionStream, chat, activity, history, memory)

namespace SessionStreams {
// "Chat", "Activity", "History", "Memory".
[[nodiscard]] QString label(SessionStream stream);
// The stream of exactly that raw value; none for any other text.
[[nodiscard]] std::optional<SessionStream> fromRaw(QStringView raw);
} // namespace SessionStreams

// The blur and fade of a stream while it comes or goes: its content blurred by `radius` points
// with translucent edges (not the opaque form) and drawn at `opacity`. One effect for both, so
// no effect sits inside another; at rest a pane carries none and is drawn as it is.
class StreamBlur final : public QGraphicsBlurEffect {
    Q_OBJECT
public:
    static constexpr double kTransitionRadius = 2;

    explicit StreamBlur(double radius, QObject* parent = nullptr);

    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return m_opacity; }

    // Radius 0 takes the effect away; otherwise the widget blurs at that radius.
    static void apply(QWidget* content, double radius);
    // The radius in force on the widget (0 without the effect).
    [[nodiscard]] static double radius(const QWidget* content);

protected:
    void draw(QPainter* painter) override;

private:
    double m_opacity = 1;
};

class SessionStreamSection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kThreadBottom = QStringLiteral("thread.bottom");
    static inline const QString kActivityBottom = QStringLiteral("activity.bottom");
    static constexpr double kSwitchSeconds = 0.2;

    struct Setup {
        runtime::SessionsPort runtime;
        ui::QMEnvironment& environment;
        SessionGroup group;
        workerviews::Binding<SessionStream> stream;
        workerviews::Binding<std::optional<WorkerID>> chatTarget;
        workerviews::Binding<QString> draft;
        // What the conversation's "Open Agent keys" does; none: no such link.
        std::function<void(const Worker&)> openAgentKeys = {};
    };

    explicit SessionStreamSection(Setup setup, QWidget* parent = nullptr);

    // The picked worker while it is one of the case's; else the case's worker with the latest
    // event (no event: the distant past; equal times: the earlier listed); none without workers.
    [[nodiscard]] static std::optional<WorkerID> chatWorker(const SessionGroup& group,
                                                            const std::optional<WorkerID>& chatTarget);

    // The same pane gets the new case.
    void setGroup(SessionGroup group);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }
    // A segment chosen: the stream written, the pane replaced.
    void choose(SessionStream stream);

    [[nodiscard]] SessionStream shownStream() const { return m_shown; }
    // The pane of the shown stream, and the one fading out while a switch runs.
    [[nodiscard]] QWidget* pane() const { return m_pane; }
    [[nodiscard]] QWidget* leavingPane() const { return m_leaving; }
    [[nodiscard]] QList<QAbstractButton*> segments() const;
    [[nodiscard]] QVariantAnimation* switchAnimation() const { return m_switch; }

private:
    [[nodiscard]] QWidget* makePane(SessionStream stream);
    void handGroup(QWidget* pane);
    void settle();

    runtime::SessionsSurface& m_sessions;
    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    workerviews::Binding<SessionStream> m_stream;
    workerviews::Binding<std::optional<WorkerID>> m_chatTarget;
    workerviews::Binding<QString> m_draft;
    std::function<void(const Worker&)> m_openAgentKeys;
    SessionStream m_shown = SessionStream::chat;

    QButtonGroup* m_segments = nullptr;
    QWidget* m_area = nullptr;
    QStackedLayout* m_areaStack = nullptr;
    // Each pane sits in a holder of its own, which carries the fade.
    QPointer<QWidget> m_pane;
    QPointer<QWidget> m_paneHolder;
    QPointer<QWidget> m_leaving;
    QPointer<QWidget> m_leavingHolder;
    QVariantAnimation* m_switch = nullptr;
};

} // namespace quillmar::sessionviews
