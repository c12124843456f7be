#pragma once
// The view in which the user talks to one worker from this computer: a picker of the worker
// (only for two or more), the thread derived from the hub's chat and recent events through a
// `runtime::FleetSurface` (the worker's chat and the summaries of its finished tasks), shown as a
// `ConversationModel`, and a composer whose text goes to the worker through the same surface.
// The pane owns no data: the chosen worker and the draft belong to the embedder, handed in as
// two-way bindings; its only own state is the composer's focus. A change of the chat or the
// events changes the thread's rows alone; the embedder's `refresh` reads everything again.
//
// Keys: Return sends, Shift+Return starts a new line, Ctrl+Return sends from anywhere in the
// pane. Names are peer text: plain. Main thread only.

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationFeed.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QPushButton;
class QStackedWidget;

namespace quillmar::ui {
class QMEnvironment;
class SymbolButton;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class ChatThreadView;
class ConversationModel;

// A value the embedder keeps, read and written through the pane.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    // A binding that always reads `value` and ignores writes.
    [[nodiscard]] static Binding constant(T value)
    {
        return {[value] { return value; }, [](T) {}};
    }
};

// The composer's text field: its height follows its text between 1 and 8 lines; Return (and
// Ctrl+Return) submit, Shift+Return inserts a line break. Drawn without a frame inside a
// `ComposerBox`.
class ComposerField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMinLines = 1;
    static constexpr int kMaxLines = 8;
    static constexpr int kHorizontalPadding = 8;
    static constexpr int kVerticalPadding = 4;
    static constexpr double kCornerRadius = 10;

    explicit ComposerField(QWidget* parent = nullptr);
    [[nodiscard]] int shownLines() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitHeight();
};

// What the field sits in: a rounded surface (corner 10), padded 8 at the sides and 4 at top
// and bottom, with a one-pixel border inside its edge, accent at half strength while the field
// has the focus and the hairline otherwise.
class ComposerBox final : public QWidget {
    Q_OBJECT
public:
    explicit ComposerBox(QWidget* parent = nullptr);
    [[nodiscard]] ComposerField* field() const { return m_field; }
    [[nodiscard]] QColor borderColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComposerField* m_field;
};

class ConversationPane final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        // The hub, or a surface in its place.
        runtime::FleetPort runtime;
        ui::QMEnvironment& environment;
        QList<Worker> workers;
        Binding<std::optional<WorkerID>> target;
        Binding<QString> draft;
        QString emptyMessage;
        QString threadBottom = QStringLiteral("thread.bottom");
        // What "Open Agent keys" under a refused key's line does; none: no such link.
        std::function<void(const Worker&)> openAgentKeys = {};
    };

    static inline const QString kFleetEmptyMessage = QStringLiteral("Select a worker to talk to it.");
    static inline const QString kSessionsEmptyMessage =
        QStringLiteral("No worker in this case yet \u2014 run a step and its conversation appears here.");
    static inline const QString kNothingSaid = QStringLiteral("Nothing said yet.");
    static inline const QString kSendTooltip = QStringLiteral("Send (Ctrl+Return)");

    explicit ConversationPane(Setup setup, QWidget* parent = nullptr);

    // The first listed worker with the target's id; none for an empty or unlisted target.
    [[nodiscard]] static std::optional<Worker> resolveTarget(const QList<Worker>& workers,
                                                             const std::optional<WorkerID>& target);
    // The worker's chat, then the lines its events add that are not already present by id
    // (`eventLine`), sorted by time (stable: chat first at equal times). A request of the user's
    // that names a time is followed by `kRunsNow`: what is typed to a worker runs at once.
    [[nodiscard]] static QList<ChatMessage> buildThread(const WorkerID& worker,
                                                        const QHash<WorkerID, QList<ChatMessage>>& chatByWorker,
                                                        const QList<WorkerEvent>& recentEvents);
    // The line an event of the worker adds to its conversation, as the worker's message with the
    // event's id and time: a finished task's summary, and an error's message (a retried model
    // call, a refused key) so the conversation tells of it as it happens, and a tool call the
    // user or the policy refused (`refusalLine`, for a notice the runtime marked as its own; a
    // notice in the same words from the worker is shown as it came). None for other events.
    [[nodiscard]] static std::optional<ChatMessage> eventLine(const WorkerEvent& event);
    // The conversation's line for the runtime's notice of a refused request: "Approval reject:
    // <title>" (the user's), "Approval rejected (expired): <title>", "auto-rejected: <rule>" and
    // "auto-rejected (<class>) by policy v<n>: <title> — <rule>" (the policy's, the second a
    // hooked session's: "Refused by policy: <title> — <rule>"), and the sentence of a request the last run left waiting ("… was waiting
    // for you when Quillmar stopped. It was not approved …"), as it stands; none for any other
    // notice.
    [[nodiscard]] static std::optional<QString> refusalLine(const QString& notice);
    // Said after a typed request that names a time ("every morning at 9", "tomorrow"), which no
    // schedule is made from.
    static constexpr QStringView kRunsNow =
        u"This runs now, not later: a time in a typed request does not schedule it.";
    // Send is possible when the draft is not blank after trimming.
    [[nodiscard]] static bool canSend(const QString& draft);

    // The embedder's workers changed.
    void setWorkers(QList<Worker> workers);
    // Reads the bindings and the hub again.
    void refresh();
    // What the send button, Ctrl+Return and Return do.
    void send();

    [[nodiscard]] const QList<Worker>& workers() const { return m_workers; }
    [[nodiscard]] const std::optional<Worker>& targetWorker() const { return m_target; }
    [[nodiscard]] const QList<ChatMessage>& thread() const;
    [[nodiscard]] ConversationModel* threadModel() const { return m_model; }
    [[nodiscard]] const ConversationFeed& threadFeed() const { return *m_feed; }
    [[nodiscard]] bool composerFocused() const;

    [[nodiscard]] QWidget* pickerRow() const { return m_pickerRow; }
    [[nodiscard]] QComboBox* picker() const { return m_picker; }
    [[nodiscard]] ui::TokenLabel* emptyMessageLabel() const { return m_emptyMessage; }
    [[nodiscard]] QWidget* conversation() const { return m_conversation; }
    [[nodiscard]] QWidget* emptyThread() const { return m_emptyThread; }
    [[nodiscard]] ui::TokenLabel* emptyThreadHint() const { return m_emptyHint; }
    [[nodiscard]] ChatThreadView* threadView() const { return m_threadView; }
    [[nodiscard]] ComposerField* composer() const { return m_composer; }
    [[nodiscard]] ui::SymbolButton* sendButton() const { return m_send; }
    [[nodiscard]] QPushButton* agentKeysLink() const { return m_toAgentKeys; }

private:
    void choose(int index);
    void draftEdited();
    void updateSendState();
    // The thread's rows brought up to the hub's chat and events.
    void updateThread();
    // The way to Settings shown while the worker's trouble is a key its model server refused.
    void updateAgentKeysLink();

    runtime::FleetSurface* m_fleet;
    ui::QMEnvironment& m_environment;
    QList<Worker> m_workers;
    Binding<std::optional<WorkerID>> m_targetBinding;
    Binding<QString> m_draft;
    QString m_emptyText;
    std::optional<Worker> m_target;
    ConversationModel* m_model;
    std::unique_ptr<ConversationFeed> m_feed;

    QWidget* m_pickerRow;
    QComboBox* m_picker;
    ui::TokenLabel* m_emptyMessage;
    QWidget* m_conversation;
    QStackedWidget* m_threadStack;
    QWidget* m_emptyThread;
    ui::TokenLabel* m_emptyHint;
    ChatThreadView* m_threadView;
    ComposerField* m_composer;
    ui::SymbolButton* m_send;
    std::function<void(const Worker&)> m_openAgentKeys;
    QPushButton* m_toAgentKeys = nullptr;
    bool m_refreshing = false;
};

} // namespace quillmar::workerviews
