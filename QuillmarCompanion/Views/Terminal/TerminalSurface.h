#pragma once
// One terminal session of one worker in the live terminal panel: the surface styles a
// terminal view, feeds it the session's retained history and then its live output, gives it
// the keyboard focus, and turns what the view reports into calls of the panel's closures
// (typed bytes, sizes in cells) and into desktop actions (links, the clipboard). It holds no
// runtime reference: output comes from the subject it is given, history from `replay`.
//
// A surface is a value the panel rebuilds on every redraw; `makeView` is called once per
// identity and the view it returns owns its coordinator, so a replaced surface starts afresh.
//
// Thread: main thread only.

#include "protocol/Messages/TerminalMessages.h"

#include "QuillmarUI/Terminal/VTermView.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace quillmar::terminalviews {

struct TerminalSurface {
    using OutputHandler = std::function<void(const TerminalChunk&)>;
    // Connects a handler, with `context` as the receiver, to every output chunk of every
    // worker terminal.
    using OutputSubject = std::function<QMetaObject::Connection(QObject* context, OutputHandler handler)>;

    // The view's colours (background, foreground, cursor, cursor text, selection, bold text).
    static constexpr std::array<QColor, 6> kColours{QColor(13, 16, 22),   QColor(230, 234, 242),
                                                    QColor(125, 160, 255), QColor(13, 16, 22),
                                                    QColor(39, 50, 79),    QColor(242, 245, 251)};
    static constexpr std::array<QColor, 16> kPalette{
        QColor(42, 48, 64),    QColor(224, 85, 97),  QColor(53, 208, 127), QColor(255, 178, 36),
        QColor(91, 124, 255),  QColor(185, 139, 255), QColor(55, 194, 174), QColor(195, 201, 214),
        QColor(74, 84, 104),   QColor(255, 123, 133), QColor(93, 232, 155), QColor(255, 200, 92),
        QColor(128, 152, 255), QColor(208, 174, 255), QColor(95, 224, 206), QColor(245, 248, 255)};
    static constexpr int kFontPixelSize = 13;
    // DECSCUSR: a steady block.
    static constexpr int kCursorStyle = 2;

    WorkerID workerID;
    QString sessionID;
    OutputSubject output;
    std::function<void(const QByteArray&)> onInput;
    std::function<void(int columns, int rows)> onResize;
    std::function<QCoro::Task<QList<TerminalChunk>>()> replay;

    // The output subject of any object with a `terminalOutput(TerminalChunk)` signal.
    template <typename Source>
    [[nodiscard]] static OutputSubject outputOf(Source* source)
    {
        return [source = QPointer<Source>(source)](QObject* context, OutputHandler handler) {
            if (source.isNull())
                return QMetaObject::Connection();
            return QObject::connect(source.data(), &Source::terminalOutput, context, std::move(handler));
        };
    }

    // Creates the styled view with its coordinator, subscribed and replaying; the caller lays
    // it out.
    [[nodiscard]] ui::VTermView* makeView(QWidget* parent = nullptr) const;

    class Coordinator;
};

// Made once per view and owned by it: filters the output to its worker and session, seeds the
// view from the replay, and answers the view's reports. It copies the surface's closures, so
// a surface rebuilt later with others does not reach it.
//
// Output that arrives while the replay is pending is held, then fed after the history when
// its number is past the history's last; the history already holds the rest.
class TerminalSurface::Coordinator final : public QObject, public ui::VTermViewDelegate {
    Q_OBJECT

public:
    using Replay = std::function<QCoro::Task<QList<TerminalChunk>>()>;

    explicit Coordinator(const TerminalSurface& surface);
    ~Coordinator() override;

    void attach(ui::VTermView* view);
    void subscribe(const OutputSubject& output);
    void startReplay(Replay replay);
    // Cancels the subscription and the replay.
    void dismantle();

    [[nodiscard]] int lastCols() const { return m_lastCols; }
    [[nodiscard]] int lastRows() const { return m_lastRows; }
    [[nodiscard]] bool isSubscribed() const { return static_cast<bool>(m_cancellable); }
    [[nodiscard]] bool isSeeding() const { return m_seeding.has_value(); }

    void sizeChanged(ui::VTermView& view, int columns, int rows) override;
    void send(ui::VTermView& view, const QByteArray& bytes) override;
    // http and https open with the desktop's handler; a file link to an existing local path
    // opens the folder holding it, never the file (output an agent controls must not run a
    // script or a desktop entry); anything else is ignored.
    void requestOpenLink(ui::VTermView& view, const QString& link) override;
    // Bytes that are not valid UTF-8 leave the clipboard as it was.
    void clipboardCopy(ui::VTermView& view, const QByteArray& bytes) override;

private:
    void deliver(const TerminalChunk& chunk);
    QCoro::Task<> seed(Replay replay, quint64 generation);

    WorkerID m_workerID;
    QString m_sessionID;
    std::function<void(const QByteArray&)> m_onInput;
    std::function<void(int, int)> m_onResize;
    QPointer<ui::VTermView> m_view;
    QMetaObject::Connection m_cancellable;
    std::optional<QCoro::Task<>> m_seeding;
    quint64 m_seedGeneration = 0;
    bool m_replayPending = false;
    QList<TerminalChunk> m_held;
    int m_lastCols = -1;
    int m_lastRows = -1;
};

} // namespace quillmar::terminalviews
