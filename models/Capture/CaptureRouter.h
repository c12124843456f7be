#pragma once
// Which job a captured page is bound to: the site routes that match the page's host and path
// (a route for a site also matches its subdomains), else the first fallback that applies.
// One match binds its job; several leave the choice to the user as suggestions. The caller
// says which jobs can run here (`isKnown`) and whether the capture carries the user's own
// words. Pure; any thread.

#include "models/Capture/CaptureRoute.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar {

class CaptureRouter {
public:
    CaptureRouter() = delete;

    struct Verdict {
        // The job to bind ("solution/job").
        std::optional<QString> bind;
        // Further jobs to offer, without repeats.
        QStringList suggestions;

        // No job and nothing to suggest.
        [[nodiscard]] static Verdict none() { return {}; }

        QUILLMAR_RECORD_FIELDS(Verdict, bind, suggestions)
    };

    struct HostAndPath {
        // Lower-cased; absent when the address has none.
        std::optional<QString> host;
        QString path;

        QUILLMAR_RECORD_FIELDS(HostAndPath, host, path)
    };

    using IsKnown = std::function<bool(const QString& job)>;

    // An address without "://" is read as https; one that does not parse gives no host and
    // an empty path.
    [[nodiscard]] static HostAndPath hostAndPath(const std::optional<QString>& address);
    // The host without a leading "www.".
    [[nodiscard]] static std::optional<QString> site(const std::optional<QString>& address);
    // The same rule under the name the capture ingest uses for an event's source.
    [[nodiscard]] static std::optional<QString> host(const std::optional<QString>& address) { return site(address); }

    [[nodiscard]] static Verdict route(const std::optional<QString>& address, bool hasWords,
                                       const QList<CaptureRoute>& routes, const IsKnown& isKnown);
};

} // namespace quillmar
