/*
 * Builds, names and serialises the rows that map a site, or no site, to a job. Both the
 * constructor and decode() settle the id through the same derivation, so a row built in code and
 * the same row read from JSON without an id agree on it. The job text is kept whole and split only
 * on request. The built-in rows are made with these same pieces.
 */
#include "models/Capture/CaptureRoute.h"

namespace quillmar {

namespace {

// The first "/" of the job, when there is text on both sides of it.
qsizetype jobSlash(const QString& job)
{
    // For "a/b/c" the result is 1, giving solution "a" and job "b/c". "/b", "a/", "ab" and an
    // empty text all give -1, so the two halves are either both present or both absent.
    const qsizetype slash = job.indexOf(u'/');
    if (slash <= 0 || slash == job.size() - 1)
        return -1;
    return slash;
}

CaptureRoute siteRoute(QStringView host, std::optional<QStringView> pathContains, QStringView job,
                       QStringList also = {})
{
    std::optional<QString> path;
    if (pathContains)
        path = pathContains->toString();
    // No id is passed, so the constructor derives it: "github.com" with "/pull/" becomes
    // "github.com/pull/", and a site without a fragment is identified by its host alone.
    return CaptureRoute(std::nullopt, host.toString(), path, job.toString(), std::move(also));
}

} // namespace

CaptureRoute::CaptureRoute(std::optional<QString> id, std::optional<QString> host,
                           std::optional<QString> pathContains, QString job, QStringList also, bool fallback,
                           bool needsWords)
    : host(std::move(host)),
      pathContains(std::move(pathContains)),
      job(std::move(job)),
      also(std::move(also)),
      fallback(fallback),
      needsWords(needsWords)
{
    // Set in the body because the derivation needs the finished members: the parameters were moved
    // from by the initialisers, and `this->` is needed since the plain names still mean those
    // parameters.
    this->id = id ? std::move(*id) : derivedID(this->host, this->pathContains, this->job, fallback);
}

QString CaptureRoute::derivedID(const std::optional<QString>& host, const std::optional<QString>& pathContains,
                                const QString& job, bool fallback)
{
    // A host takes precedence over the fallback flag, and the job plays no part then: two rows
    // with the same host and fragment share an id even if their jobs differ.
    if (host)
        return QString(*host + pathContains.value_or(QString()));
    if (fallback)
        return QString(u"fallback:" + job);
    return QString(u"route:" + job);
}

std::optional<QString> CaptureRoute::solutionID() const
{
    const qsizetype slash = jobSlash(job);
    if (slash < 0)
        return std::nullopt;
    return job.left(slash);
}

std::optional<QString> CaptureRoute::jobID() const
{
    const qsizetype slash = jobSlash(job);
    if (slash < 0)
        return std::nullopt;
    return job.mid(slash + 1);
}

void CaptureRoute::encode(JsonObjectWriter& out) const
{
    // A derived id is written out like a given one, so a reader keeps it as it stands and does not
    // derive it again.
    out.write(u"id", id);
    out.write(u"host", host);
    out.write(u"pathContains", pathContains);
    out.write(u"job", job);
    out.write(u"also", also);
    out.write(u"fallback", fallback);
    out.write(u"needsWords", needsWords);
}

CaptureRoute CaptureRoute::decode(const JsonObjectReader& in)
{
    CaptureRoute route;
    route.host = in.optional<QString>(u"host");
    route.pathContains = in.optional<QString>(u"pathContains");
    route.job = in.required<QString>(u"job");
    route.also = in.defaulted<QStringList>(u"also", {});
    route.fallback = in.defaulted<bool>(u"fallback", false);
    route.needsWords = in.defaulted<bool>(u"needsWords", false);
    // Read last, since deriving needs host, fragment, job and fallback already in place. An id
    // that is present but empty is kept.
    const std::optional<QString> id = in.optional<QString>(u"id");
    route.id = id ? *id : derivedID(route.host, route.pathContains, route.job, route.fallback);
    return route;
}

const QList<CaptureRoute>& CaptureRouteCatalog::builtIn()
{
    // The list lives until the program ends, so callers may hold the reference. Row order counts:
    // the router lists suggestions in it and takes the first fallback that applies.
    static const QList<CaptureRoute> routes = [] {
        const QStringList marketAnalyst{QStringLiteral("real-estate-crm/market-analyst")};
        return QList<CaptureRoute>{
            siteRoute(u"github.com", u"/pull/", u"software-engineering/pr-review"),
            siteRoute(u"zillow.com", std::nullopt, u"real-estate-crm/listing-writer", marketAnalyst),
            siteRoute(u"redfin.com", std::nullopt, u"real-estate-crm/listing-writer", marketAnalyst),
            siteRoute(u"realtor.com", std::nullopt, u"real-estate-crm/listing-writer", marketAnalyst),
            siteRoute(u"linkedin.com", u"/jobs/view/", u"resume-studio/tailor-resume"),
            siteRoute(u"boards.greenhouse.io", std::nullopt, u"resume-studio/tailor-resume"),
            siteRoute(u"jobs.lever.co", std::nullopt, u"resume-studio/tailor-resume"),
            siteRoute(u"jobs.ashbyhq.com", std::nullopt, u"resume-studio/tailor-resume"),
            CaptureRoute(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("research-assistant/deep-research"), {}, true,
                         true),
        };
    }();
    return routes;
}

} // namespace quillmar
