#pragma once
// What making sure of a worker image on a remote host gives back, and how it fails, each
// failure with the sentence the user reads.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Error.h"

#include <QString>

#include <optional>

namespace quillmar::remote {

struct RemoteImageResult {
    QString image;
    // This call built the image on the host.
    bool rebuilt = false;
    // A stale image stays in use because its update failed: the caller shows this and goes on.
    std::optional<QString> warning;

    QUILLMAR_RECORD_FIELDS(RemoteImageResult, image, rebuilt, warning)
};

enum class RemoteImageErrorCode {
    invalidHost,
    unreachable,
    contextUnavailable,
    shipFailed,
    buildFailed,
    buildTimedOut,
    verifyFailed,
};

// `sentence()` is the user's text. The provisioner hands host text (ssh's or a command's
// standard error or output) in as a status line may show it: control characters removed, at
// most 300 characters.
class RemoteImageError : public ErrorWithCode<RemoteImageErrorCode> {
public:
    [[nodiscard]] static RemoteImageError invalidHost(const QString& detail);
    [[nodiscard]] static RemoteImageError unreachable(const QString& detail);
    [[nodiscard]] static RemoteImageError contextUnavailable(const QString& detail);
    [[nodiscard]] static RemoteImageError shipFailed(const QString& detail);
    [[nodiscard]] static RemoteImageError buildFailed(const QString& detail);
    [[nodiscard]] static RemoteImageError buildTimedOut(int minutes);
    [[nodiscard]] static RemoteImageError verifyFailed(const QString& detail);

    [[nodiscard]] const QString& sentence() const noexcept { return message(); }
    // The detail as kept (empty for `buildTimedOut`).
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }
    [[nodiscard]] int minutes() const noexcept { return m_minutes; }

    friend bool operator==(const RemoteImageError& a, const RemoteImageError& b)
    {
        return a.code() == b.code() && a.m_detail == b.m_detail && a.m_minutes == b.m_minutes;
    }

private:
    RemoteImageError(RemoteImageErrorCode code, QString message, QString detail, int minutes = 0);
    QString m_detail;
    int m_minutes = 0;
};

// The image reference as a file name: letters, numbers (in the Unicode sense), ".", "_" and
// "-" kept, every other character "-" ("team/worker:2.1" → "team-worker-2.1").
[[nodiscard]] QString sanitizedFileName(const QString& image);

} // namespace quillmar::remote
