#pragma once
// The runtime's one GitHub issue client for tracker syncs: issues fetched one by one by number
// or found in a repository's issue list, with its ETag cache (kept for one token) and the
// rate-limit block GitHub last asked for. Main thread only.

#include "QuillmarCore/Tasks/TrackerIssue.h"

#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// What one repository's requests gave: the issues found, the sentence of a failure (its
// issues are then not to be used), and whether every request was answered "not modified".
struct IssueFetch {
    QList<tasks::TrackerIssue> issues;
    std::optional<QString> failure;
    bool notModified = false;
};

class IIssueSync {
public:
    virtual ~IIssueSync() = default;
    // The ETag cache belongs to the token with this fingerprint; a different one empties it.
    virtual void useTokenFingerprint(const QString& fingerprint) = 0;
    // The time before which GitHub must not be asked again; none when there is no block.
    [[nodiscard]] virtual std::optional<Date> blockedUntil() const = 0;
    virtual void clearBlock() = 0;
    // One conditional request per number. The token is a secret: never logged.
    [[nodiscard]] virtual QCoro::Task<IssueFetch> fetchIssues(QString repository, QList<qint64> numbers,
                                                              QString token) = 0;
    // The repository's issues updated since `since` (all without), kept when their number is wanted.
    [[nodiscard]] virtual QCoro::Task<IssueFetch> listIssues(QString repository, QSet<qint64> wanted,
                                                             std::optional<Date> since, QString token) = 0;
};

} // namespace quillmar::runtime
