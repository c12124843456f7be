#pragma once
// Notices what other processes write to the session store and has the session manager take
// it in. A file watch on the database and its write-ahead log wakes it (nothing runs while
// nobody writes: no timer, no thread of its own); a short settling delay gathers a burst of
// commits into one look, which reads the store writer's data version, a counter that moves
// only for commits made through other connections. When it moved, the manager takes in the
// stored sessions and tasks; while the manager's own writes are under way that is tried
// again after the delay. Main thread.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace quillmar::sessions {

class SessionManager;

class SessionStoreWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettleDelay{100};

    // Watches the manager's store file; does nothing for a manager without one, or over a
    // store in memory.
    explicit SessionStoreWatch(const std::shared_ptr<SessionManager>& manager, QObject* parent = nullptr);
    ~SessionStoreWatch() override;

Q_SIGNALS:
    // The manager took in sessions or tasks another process wrote.
    void storedChangesTaken();

private:
    void fileTouched();
    // Watches again a file that was replaced or came back.
    void rewatch();
    static QCoro::Task<void> look(QPointer<SessionStoreWatch> self);

    std::weak_ptr<SessionManager> m_manager;
    QString m_path;
    QFileSystemWatcher* m_files = nullptr;
    QTimer* m_settle = nullptr;
    // The data version the manager's memory matches: the one read when it loaded the store,
    // then the one of its latest taking-in; none when the first look is to learn it.
    std::optional<qint64> m_version;
    bool m_looking = false;
    bool m_lookAgain = false;
};

} // namespace quillmar::sessions
