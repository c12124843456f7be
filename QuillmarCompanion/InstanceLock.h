#pragma once
// One companion per user: a lock file in $XDG_RUNTIME_DIR when that folder is this user's alone
// (else the private temporary folder) and, beside it, the local socket its holder listens on.
// A later launch that finds the lock taken asks the holder to open its window: the request is
// the line "open"; a window-mode holder answers "ok" and opens, a headless one answers
// "headless". A lock left by a holder that is gone is taken over.
//
// The socket is outside input: it is reachable by this user only, the peer's uid must be
// ours, and it gets one line of at most 64 bytes within a second; anything else is closed
// with one escaped log line. Main thread only.

#include "QuillmarCompanion/HeldLockFile.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <QByteArray>

#include <memory>
#include <optional>

namespace quillmar::companion {

class InstanceLock final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineBytes = 64;
    static constexpr int kLineWaitMilliseconds = 1000;

    // The folder the lock and the socket live in.
    [[nodiscard]] static QString folder();

    explicit InstanceLock(bool headless, QObject* parent = nullptr);
    ~InstanceLock() override;

    // Takes the lock and listens; false when another companion holds it.
    [[nodiscard]] bool acquire();
    // Takes the lock in the data folder; the sentence that says why not (naming the holder's
    // process id) when another companion holds it or it cannot be taken.
    [[nodiscard]] std::optional<QString> lockDataFolder(const QString& dataFolder);
    // Asks the holder to open its window: its answer ("ok", "headless"), or none.
    [[nodiscard]] static std::optional<QByteArray> askToOpen();

Q_SIGNALS:
    void openRequested();

private:
    void onConnection();

    bool m_headless;
    HeldLockFile m_lock;
    std::unique_ptr<HeldLockFile> m_dataLock;
    QLocalServer m_server;
};

} // namespace quillmar::companion
