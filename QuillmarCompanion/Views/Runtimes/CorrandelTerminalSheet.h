#pragma once
// The sheet that shows what one worker's pane on a runtime host is displaying now, and types a
// single line into it. It reads the visible screen once when it opens, again 2 s after each
// read while Follow is on, on Refresh and after each line sent; a failed read turns Follow off.
// Only the visible screen is shown, never the history, and the sheet keeps nothing.
//
// The screen is terminal output: drawn as plain text, line by line, with control characters
// as visible marks, never read as markup. A line sent is one line: a draft that still holds a
// line break (or another control character) once trimmed is refused before anything is sent,
// it is sent once and never retried, and its text is never logged. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/CorrandelSurfaceTarget.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "adapters/Corrandel/CorrandelTopology.h"
#include "adapters/Corrandel/CorrandelWire.h"
#include "models/Foundation/Date.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;

class CorrandelTerminalSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 480;
    static constexpr std::chrono::milliseconds kFollowInterval{2000};

    CorrandelTerminalSheet(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, VerifiedRuntimeHost host,
                           corrandel::HostSurfaceRow row, QWidget* parent = nullptr);
    ~CorrandelTerminalSheet() override;

    // "just now", "<n>s ago" from 2 to 59 seconds, else "<minutes>m ago", from `since` to `now`.
    [[nodiscard]] static QString changedAgo(Date since, Date now);
    // The pane of the row's state; empty for a row without one.
    [[nodiscard]] QString paneID() const;

    // Reads the screen once and shows the outcome.
    void load();
    // Sends the draft as one line, then re-reads the screen.
    void send();
    void setFollowing(bool following);
    // One pass of the follow loop: a read, then the next pass 2 s after it ended.
    void followTick();

    [[nodiscard]] const std::optional<corrandel::CorrandelPaneText>& text() const { return m_text; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool isFollowing() const { return m_following; }
    [[nodiscard]] const std::optional<Date>& lastChange() const { return m_lastChange; }
    [[nodiscard]] bool isSending() const { return m_sending; }
    [[nodiscard]] const std::optional<QString>& sendError() const { return m_sendError; }

    // Parts, for tests.
    [[nodiscard]] QLabel* captionLabel() const { return m_caption; }
    [[nodiscard]] QCheckBox* followSwitch() const { return m_follow; }
    [[nodiscard]] CapsuleButton* doneButton() const { return m_done; }
    // The texts of the screen area, top to bottom.
    [[nodiscard]] QStringList screenTexts() const;
    [[nodiscard]] QLineEdit* draftField() const { return m_draft; }
    [[nodiscard]] CapsuleButton* sendButton() const { return m_send; }
    [[nodiscard]] QLabel* sendErrorLabel() const { return m_sendErrorLabel; }
    [[nodiscard]] QLabel* noteLabel() const { return m_note; }
    [[nodiscard]] QLabel* changedLabel() const { return m_changed; }
    [[nodiscard]] CapsuleButton* refreshButton() const { return m_refresh; }
    [[nodiscard]] const QTimer& followTimer() const { return m_followTimer; }

Q_SIGNALS:
    // A read ended (its outcome is shown).
    void loadEnded();
    // A send ended, after the re-read that follows a success.
    void sendEnded();

protected:
    void done(int result) override;

private:
    // `followRun`: the follow loop the read belongs to; none for any other read.
    static QCoro::Task<void> runLoad(QPointer<CorrandelTerminalSheet> sheet, std::optional<quint64> followRun);
    static QCoro::Task<void> runSend(QPointer<CorrandelTerminalSheet> sheet, QString line);
    void startLoad(std::optional<quint64> followRun);
    void redraw();
    void refreshSendControls();

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    VerifiedRuntimeHost m_host;
    corrandel::HostSurfaceRow m_row;

    std::optional<corrandel::CorrandelPaneText> m_text;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_following = true;
    std::optional<Date> m_lastChange;
    bool m_sending = false;
    std::optional<QString> m_sendError;
    // Grows with every change of Follow; a follow read of an earlier loop arms nothing.
    quint64 m_followRun = 0;
    bool m_closed = false;

    QLabel* m_caption = nullptr;
    QCheckBox* m_follow = nullptr;
    CapsuleButton* m_done = nullptr;
    QWidget* m_screen = nullptr;
    QVBoxLayout* m_screenColumn = nullptr;
    QList<QLabel*> m_screenLabels;
    QLineEdit* m_draft = nullptr;
    CapsuleButton* m_send = nullptr;
    QLabel* m_sendErrorLabel = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_changed = nullptr;
    CapsuleButton* m_refresh = nullptr;
    QTimer m_followTimer;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
