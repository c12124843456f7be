#pragma once
// A lock file whose lock is the kernel's: an exclusive `flock` on the open file, held for as
// long as the holder lives and given back by the kernel when it ends, however it ends. The
// file holds no data: its lines only name the holder (process id, program, host) for the
// message of a launch that finds it taken, so it is written without a flush to disk (a power
// cut can leave it empty; the next holder writes it again). Main thread only.

#include <QString>

#include <optional>

namespace quillmar::companion {

class HeldLockFile {
public:
    enum class Outcome { locked, heldByAnother, failed };

    explicit HeldLockFile(QString path);
    ~HeldLockFile();
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    // Takes the lock without waiting for a holder that runs; a lock whose named holder has
    // ended is waited for briefly, as a child that holder was starting may hold it a moment.
    [[nodiscard]] Outcome tryLock();
    [[nodiscard]] bool isLocked() const { return m_fd >= 0; }
    // Removes the file and gives the lock back.
    void unlock();
    // The process id the file names (the holder's, while it is held); none when unreadable.
    [[nodiscard]] std::optional<qint64> holderProcess() const;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace quillmar::companion
