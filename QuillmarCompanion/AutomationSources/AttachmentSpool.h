#pragma once
// The private folder every file an automation event carries is first copied into, so a run
// still finds the file after its source moved or deleted it; old and surplus copies are pruned
// by age and by size. One spool per process, shared by reference; any thread may spool.
//
// Only regular files are copied: the source is opened without following a link, so a link
// planted in a watched folder (to a key file, say) or a FIFO is refused rather than copied.
// Copies are created exclusively with mode 0600.

#include "models/Automation/AutomationEvent.h"
#include "models/Foundation/Error.h"

#include <QMutex>
#include <QString>

namespace quillmar {
class Clock;
}

namespace quillmar::automationsources {

enum class SpoolErrorCode {
    // The source is over the per-file limit; the payload is its size.
    tooLarge,
    // The source is a link, a folder, a FIFO or anything else but a regular file.
    notRegularFile,
    // The file system refused: the source vanished or cannot be read, the copy cannot be made.
    fileSystem,
};

class SpoolError : public ErrorWithCode<SpoolErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static SpoolError tooLarge(qint64 bytes);
    [[nodiscard]] static SpoolError notRegularFile();
    [[nodiscard]] static SpoolError fileSystem(int errnoValue);

    // The refused size of a `tooLarge` error; 0 otherwise.
    [[nodiscard]] qint64 bytes() const noexcept { return m_bytes; }

private:
    qint64 m_bytes = 0;
};

class AttachmentSpool {
public:
    static constexpr qint64 kMaxFileBytes = 268'435'456;
    static constexpr qint64 kPruneThresholdBytes = 536'870'912;
    static constexpr double kMaxAgeSeconds = 604'800.0;
    static constexpr double kMinAgeForSizePruneSeconds = 60.0;

    // The spool folder "Quillmar/Automation/spool" under the data home, created 0700 with
    // its parents, then pruned. Throws `PathError` when it cannot be created.
    explicit AttachmentSpool(const Clock& clock);
    // The same over a given folder (tests, and owners that keep it elsewhere).
    AttachmentSpool(QString dir, const Clock& clock);

    AttachmentSpool(const AttachmentSpool&) = delete;
    AttachmentSpool& operator=(const AttachmentSpool&) = delete;

    [[nodiscard]] const QString& dir() const { return m_dir; }

    // Copies one regular file into the spool, after pruning. Throws `SpoolError`.
    [[nodiscard]] EventAttachment spool(const QString& sourcePath);

    // Deletes copies older than the age limit, then, while the folder holds more than the
    // size threshold, the oldest copies at least a minute old. Never throws.
    void prune(Date now);

    [[nodiscard]] static QString sanitize(const QString& name);

private:
    QString m_dir;
    const Clock* m_clock;
    QMutex m_lock;
};

} // namespace quillmar::automationsources
