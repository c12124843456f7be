#pragma once
// One row of the table that decides which job a page captured in the browser is filed
// under: a site (a host, optionally with a fragment of the path) or a fallback, the job to
// bind ("solution/job") and further jobs to suggest. The built-in table is the starting
// content of the catalog mirror; the downloaded catalog carries routes in this JSON form
// and merges them by `id`.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct CaptureRoute {
    QString id;
    // The site the route is for; a route without a host only serves as a fallback.
    std::optional<QString> host;
    // A fragment the page's path must contain; absent or empty means any path.
    std::optional<QString> pathContains;
    // The job to bind: solution id, "/", job id.
    QString job;
    // Further jobs to suggest, in order.
    QStringList also;
    // Used only when no site route matched.
    bool fallback = false;
    // A fallback that applies only when the capture carries the user's own words.
    bool needsWords = false;

    CaptureRoute() = default;
    // An absent id is derived (`derivedID`).
    CaptureRoute(std::optional<QString> id, std::optional<QString> host, std::optional<QString> pathContains,
                 QString job, QStringList also = {}, bool fallback = false, bool needsWords = false);

    // The host followed by the path fragment when there is a host; otherwise "fallback:" or
    // "route:" followed by the job.
    [[nodiscard]] static QString derivedID(const std::optional<QString>& host,
                                           const std::optional<QString>& pathContains, const QString& job,
                                           bool fallback);

    // The text of `job` before and after its first "/"; both absent unless there is text on
    // both sides of that "/" (the part after it may hold further "/").
    [[nodiscard]] std::optional<QString> solutionID() const;
    [[nodiscard]] std::optional<QString> jobID() const;

    void encode(JsonObjectWriter& out) const;
    // "job" is required; a missing or null "id" is derived.
    static CaptureRoute decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(CaptureRoute, id, host, pathContains, job, also, fallback, needsWords)
};

// The routes that ship with the application. Built once, on first use; any thread may call.
class CaptureRouteCatalog {
public:
    CaptureRouteCatalog() = delete;

    // Site routes for pull requests, listing sites and job boards, then the research
    // fallback, in matching order.
    [[nodiscard]] static const QList<CaptureRoute>& builtIn();
};

} // namespace quillmar
