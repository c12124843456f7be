/*
 * Reduces the page's address to host and path, collects the site routes that match and whose job
 * can run, and decides by their number. One match is bound, several become suggestions with
 * nothing bound, and none leads to the fallbacks in list order. Jobs the caller does not know are
 * dropped at each stage, so they neither bind nor appear as suggestions.
 */
#include "models/Capture/CaptureRouter.h"

#include <QUrl>

namespace quillmar {

namespace {

void appendOnce(QStringList& list, const QString& job)
{
    if (!list.contains(job))
        list.append(job);
}

bool hostMatches(const QString& pageHost, const QString& routeHost)
{
    const QString wanted = routeHost.toLower();
    if (pageHost == wanted)
        return true;
    // A subdomain, never a host that merely ends with the same letters.
    return pageHost.size() > wanted.size() && pageHost.endsWith(wanted)
        && pageHost.at(pageHost.size() - wanted.size() - 1) == u'.';
}

// Callers have already asked `isKnown` about the route's own job; only the further jobs are asked
// here.
CaptureRouter::Verdict bindRoute(const CaptureRoute& route, const CaptureRouter::IsKnown& isKnown)
{
    CaptureRouter::Verdict verdict;
    verdict.bind = route.job;
    for (const QString& job : route.also) {
        if (job != route.job && isKnown(job))
            appendOnce(verdict.suggestions, job);
    }
    return verdict;
}

} // namespace

CaptureRouter::HostAndPath CaptureRouter::hostAndPath(const std::optional<QString>& address)
{
    if (!address || address->isEmpty())
        return {};
    const QString text = address->contains(u"://") ? *address : QString(u"https://" + *address);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    HostAndPath result;
    const QString host = url.host();
    if (!host.isEmpty())
        result.host = host.toLower();
    // The path leaves out query and fragment, so a route's `pathContains` cannot match text found
    // only there.
    result.path = url.path();
    return result;
}

std::optional<QString> CaptureRouter::site(const std::optional<QString>& address)
{
    std::optional<QString> host = hostAndPath(address).host;
    if (host && host->startsWith(u"www."))
        host->remove(0, 4);
    return host;
}

CaptureRouter::Verdict CaptureRouter::route(const std::optional<QString>& address, bool hasWords,
                                            const QList<CaptureRoute>& routes, const IsKnown& isKnown)
{
    const HostAndPath page = hostAndPath(address);
    QList<const CaptureRoute*> matches;
    if (page.host) {
        for (const CaptureRoute& route : routes) {
            if (route.fallback || !route.host)
                continue;
            if (!hostMatches(*page.host, *route.host))
                continue;
            if (route.pathContains && !route.pathContains->isEmpty() && !page.path.contains(*route.pathContains))
                continue;
            // An unknown job is left out before counting: when two routes fit the page but only
            // one job can run, that one is bound outright. The pointers refer into `routes`, which
            // stays unchanged during the call.
            if (isKnown(route.job))
                matches.append(&route);
        }
    }
    if (matches.size() == 1)
        return bindRoute(*matches.front(), isKnown);
    if (matches.size() > 1) {
        Verdict verdict;
        for (const CaptureRoute* match : matches) {
            // The match's own job is known already; its suggestions are asked.
            appendOnce(verdict.suggestions, match->job);
            for (const QString& job : match->also) {
                if (isKnown(job))
                    appendOnce(verdict.suggestions, job);
            }
        }
        return verdict;
    }
    // Also reached when the address gave no host, so a capture without a usable address can still
    // be bound.
    for (const CaptureRoute& route : routes) {
        if (route.fallback && (!route.needsWords || hasWords) && isKnown(route.job))
            return bindRoute(route, isKnown);
    }
    return Verdict::none();
}

} // namespace quillmar
