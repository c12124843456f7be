// The mirror's synchronisation steps: the cached copy, the network refresh, applying a
// document and the pending skill bodies.

#include "QuillmarCore/CatalogMirror/CatalogMirror.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Coding/Text.h"
#include "models/RemoteCatalog/CatalogLogging.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace quillmar::catalogmirror {

namespace {

constexpr QStringView kCacheFileName = u"catalog-mirror.json";
constexpr QStringView kTagFileName = u"catalog-mirror.etag";
constexpr QStringView kBodiesFolderName = u"skill-bodies";

// The endpoint as an address that may be fetched: https, or http to this computer.
std::optional<QUrl> fetchableEndpoint(const QString& endpoint)
{
    // Strict parsing rejects malformed text instead of repairing it, and an address without a
    // scheme, such as "catalog/v1", counts as relative. Both end here with no log line; the
    // message below is for a well-formed address of the wrong kind.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || (scheme == u"http" && http::isLoopbackHost(url.host())))
        return url;
    // Only scheme and host go to the log, so a path, query or user name in the endpoint stays out
    // of it.
    qCInfo(lcCatalogMirror).noquote() << QString(u"catalog: endpoint " + text::loggable(scheme) + u"://"
                                                 + text::loggable(url.host())
                                                 + u" is neither https nor on this computer — not fetched");
    return std::nullopt;
}

std::optional<QString> inFolder(const std::optional<QString>& folder, QStringView name)
{
    if (!folder)
        return std::nullopt;
    return QDir(*folder).filePath(name.toString());
}

} // namespace

// The initialisers run in the order the members are declared: m_bodyResolver reads m_catalogURL,
// so m_catalogURL has to stay declared before it in the class.
CatalogMirror::CatalogMirror(const QString& endpoint, std::optional<QString> cacheFolder, const Clock& clock)
    : m_catalogURL(fetchableEndpoint(endpoint)), m_cacheFile(inFolder(cacheFolder, kCacheFileName)),
      m_etagFile(inFolder(cacheFolder, kTagFileName)), m_clock(&clock),
      // A refused endpoint gives the resolver no base either, so no body is fetched from it.
      m_bodyResolver(m_catalogURL ? endpoint : QString(), inFolder(cacheFolder, kBodiesFolderName), clock,
                     bodyConcurrency),
      m_decoded(CatalogContents::seed())
{
}

// The merge yields a new set of lists, so a payload that gives no update leaves the mirror
// untouched. An update may replace the lists and still return false; callers then leave the tag,
// the time and the source as they were.
bool CatalogMirror::apply(QByteArrayView payload)
{
    std::optional<CatalogUpdate> update = catalogapply::apply(m_decoded, payload);
    if (!update)
        return false;
    m_decoded = std::move(update->contents);
    // A document without a version keeps the number of the one before it.
    if (update->version)
        m_version = update->version;
    return update->applied;
}

void CatalogMirror::loadCacheOnce()
{
    if (m_loadedFromDisk)
        return;
    // Set before the read, so a missing or unusable cache file is not tried again during the life
    // of this mirror.
    m_loadedFromDisk = true;
    if (!m_cacheFile)
        return;
    const std::optional<QByteArray> bytes = readCappedFile(*m_cacheFile, http::kMaxWholeBodyBytes);
    if (!bytes || !apply(*bytes))
        return;
    // The cached document is the body as served, so its skills can still lack their text; this
    // fills them from the bodies folder without the network.
    m_decoded.skills = m_bodyResolver.applyCachedBodies(m_decoded.skills);
    m_source = Source::cache;
    if (!m_etagFile)
        return;
    // The tag is taken only once its document has been applied. Sent without that document, it
    // could bring a 304 for content the mirror does not hold. m_fetchedAt stays empty, as it
    // records answers of the endpoint only.
    const std::optional<QByteArray> tag = readCappedFile(*m_etagFile, http::kMaxWholeBodyBytes);
    if (!tag)
        return;
    const QString trimmed = QString::fromUtf8(*tag).trimmed();
    m_etag = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

QCoro::Task<void> CatalogMirror::refresh()
{
    if (!m_catalogURL)
        co_return;
    const auto keep = shared_from_this();
    // Recorded before the request goes out, so a failed attempt counts as an attempt too.
    m_lastAttempt = m_clock->now();

    http::HttpClientRequest request;
    request.url = *m_catalogURL;
    request.transferTimeout = requestTimeout;
    if (m_etag)
        request.headers.append(http::HttpHeader{"If-None-Match", m_etag->toUtf8()});
    request.headers.append(http::HttpHeader{"x-quillmar-catalog", "lazy-skills"});

    int status = 0;
    QByteArray body;
    // Held locally until the body has been applied; a transfer that breaks off after the headers
    // must not change m_etag.
    std::optional<QString> tag;
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), {}, *m_clock);
        status = response.status();
        if (status == 200) {
            if (const std::optional<QByteArray> header = response.header("ETag")) {
                const QString text = QString::fromUtf8(*header).trimmed();
                if (!text.isEmpty())
                    tag = text;
            }
            body = co_await response.readAll(http::kMaxWholeBodyBytes);
        }
    } catch (...) {
        // Transport errors, time-outs and a body past the cap alike.
        qCInfo(lcCatalogMirror).noquote() << QString(u"catalog: fetch failed — keeping " + sourceName(m_source)
                                                     + u" copy");
        co_return;
    }

    // The held copy is current: lists, tag and source stay, and only its age starts again. Bodies
    // that failed earlier get another try here, although the document did not change.
    if (status == 304) {
        m_fetchedAt = m_clock->now();
        co_await resolveSkillBodies();
        co_return;
    }
    if (status != 200) {
        qCInfo(lcCatalogMirror).noquote() << QStringLiteral("catalog: HTTP %1 — keeping current copy").arg(status);
        co_return;
    }
    // A document that does not count as applied keeps the old tag and time, so the next request is
    // still conditional on the copy before it.
    if (!apply(body))
        co_return;
    // Assigned even when the answer had no tag: keeping the old one would pair it with a newer
    // document. The cached tag file is removed below for the same reason.
    m_etag = tag;
    m_fetchedAt = m_clock->now();
    m_source = Source::network;
    co_await resolveSkillBodies();
    // This response's own body and tag, whatever another refresh did meanwhile.
    if (m_cacheFile)
        writeFileAtomically(*m_cacheFile, body);
    if (m_etagFile) {
        if (tag)
            writeFileAtomically(*m_etagFile, tag->toUtf8());
        else
            QFile::remove(*m_etagFile);
    }
    // With no version known yet, the line reads "v-1".
    qCInfo(lcCatalogMirror).noquote() << QStringLiteral("catalog: v%1, %2 contracts, %3 integrations")
                                             .arg(m_version.value_or(-1))
                                             .arg(m_decoded.jobContracts.size())
                                             .arg(m_decoded.integrations.size());
}

QCoro::Task<void> CatalogMirror::resolveSkillBodies()
{
    const auto keep = shared_from_this();
    const auto pending = [](const Skill& skill) { return skill.needsBody(); };
    if (std::none_of(m_decoded.skills.cbegin(), m_decoded.skills.cend(), pending))
        co_return;
    // The resolver works on its own copy of the list, because m_decoded can be replaced while this
    // waits.
    const QList<Skill> resolved = co_await m_bodyResolver.resolve(m_decoded.skills);

    // Another refresh may have merged a document meanwhile: the bodies go onto the list held
    // now, by id, and only where they still verify against the skill held now.
    QHash<QString, Skill> bodies;
    for (const Skill& skill : resolved) {
        // Skills that came back still pending are skipped, and for a repeated id the first
        // resolved body is used.
        if (!skill.needsBody() && !bodies.contains(skill.id))
            bodies.insert(skill.id, skill);
    }
    QStringList withheld;
    // Nothing in this loop awaits, so no other refresh can change the list while references into
    // it are in use.
    for (Skill& skill : m_decoded.skills) {
        if (!skill.needsBody())
            continue;
        if (const auto body = bodies.constFind(skill.id); body != bodies.cend()) {
            // If the bodies were fetched for hash A and a newer document now declares hash B for
            // the same id, the body still hashes to A, is refused here, and the skill stays
            // withheld.
            if (std::optional<Skill> accepted = SkillBodyResolver::verified(*body, skill)) {
                skill = std::move(*accepted);
                continue;
            }
        }
        withheld.append(text::loggable(skill.id));
    }
    if (!withheld.isEmpty()) {
        // One skill gives "1 skill body", three give "3 skill bodies". The ending and the ids are
        // filled in by a single call, so a "%2" inside an id is not taken for a placeholder.
        qCInfo(lcCatalogMirror).noquote()
            << QStringLiteral("catalog: %1 skill bod%2 not fetched or failed verification — withheld: %3")
                   .arg(withheld.size())
                   .arg(withheld.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"), withheld.join(u", "));
    }
}

} // namespace quillmar::catalogmirror
