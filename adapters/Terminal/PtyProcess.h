#pragma once
// A program in a pseudo-terminal of its own: `forkpty` starts it as the leader of a new
// session with the terminal as its controlling terminal and its standard streams, exactly the
// given arguments, environment and folder, no other descriptor of this process and a clean
// signal mask. The controlling side is read through a socket notifier on the owner's thread;
// typed bytes that the terminal does not take at once wait in order.
//
// The exit is reported once, after the output read before it, with the exit status (128 plus
// the signal number for a child ended by a signal). The child stays unreaped until then, so
// its id and its group never name another process while signals go out.
//
// Thread: lives on the thread that created it (the main thread in the companion).

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace quillmar::terminal {

class PtyProcess : public QObject {
    Q_OBJECT

public:
    // The terminal type a child sees when its environment names none.
    static constexpr const char* kDefaultTerm = "xterm-256color";
    static constexpr int kStopGraceMilliseconds = 3000;

    // The size a terminal gets when it is opened, asked of the owner at each start.
    struct WindowSize {
        quint16 rows = 24;
        quint16 cols = 80;
        quint16 xPixels = 0;
        quint16 yPixels = 0;
        friend bool operator==(const WindowSize&, const WindowSize&) = default;
    };
    using WindowSizeQuery = std::function<WindowSize()>;

    explicit PtyProcess(QObject* parent = nullptr);
    ~PtyProcess() override;

    // Starts `executable` (a path; it is not looked up) with `arguments` as its argv after the
    // program name (`programName`, else the executable). Without `environment` the child gets
    // this process's environment; either way "TERM" is added when missing. False, with the
    // reason in `errorString`, when no terminal could be opened or the program did not start;
    // nothing runs then. A second start while a child runs fails.
    bool start(const QString& executable, const QStringList& arguments,
               const std::optional<QStringList>& environment = std::nullopt,
               const std::optional<QString>& currentDirectory = std::nullopt,
               const std::optional<QString>& programName = std::nullopt);

    // Without a query a terminal opens at 80 by 24 (zero sides count as those).
    void setWindowSizeQuery(WindowSizeQuery query) { m_windowSizeQuery = std::move(query); }

    // Queues the bytes for the terminal; false when no child runs.
    bool write(const QByteArray& bytes);
    // Sets the terminal's window size in cells (TIOCSWINSZ); the child gets SIGWINCH.
    bool setWindowSize(int columns, int rows);

    [[nodiscard]] bool isRunning() const { return m_pid > 0; }
    // The child's process id while it runs, else 0.
    [[nodiscard]] qint64 processID() const { return m_pid; }
    // The controlling side of the terminal, -1 when there is none.
    [[nodiscard]] int terminalDescriptor() const { return m_master; }
    [[nodiscard]] QString errorString() const { return m_errorString; }

    // Ends everything the terminal's session runs, not only the child's group: what an
    // interactive shell starts sits in groups of its own and would outlive it. Every group of
    // the session gets SIGHUP and SIGTERM, and SIGKILL when it still holds a process
    // `kStopGraceMilliseconds` later (or when this object goes first).
    void stop();

    // The owner's brake: while paused the terminal is not read, so a child writing more than
    // the terminal holds blocks until reading resumes. Nothing is dropped.
    void pauseReading();
    void resumeReading();
    [[nodiscard]] bool isReadingPaused() const { return m_readingPaused; }

Q_SIGNALS:
    void dataReceived(const QByteArray& bytes);
    // Once per started child.
    void terminated(std::optional<int> exitCode);

private:
    void readAvailable();
    void flushPending();
    void checkExited();
    void finish(int status);
    void closeTerminal();
    void signalGroup(int signal);
    void signalSession(int signal);

    int m_master = -1;
    int m_pidfd = -1;
    qint64 m_pid = 0;
    QByteArray m_pending;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QSocketNotifier* m_exitNotifier = nullptr;
    QTimer* m_exitPoll = nullptr;
    QTimer* m_killTimer = nullptr;
    QString m_errorString;
    WindowSizeQuery m_windowSizeQuery;
    // The session being stopped (the child's id, which leads it); 0 when no stop is under way.
    qint64 m_stoppingSession = 0;
    bool m_readingPaused = false;
};

} // namespace quillmar::terminal
