/*
 * Completes skills that arrived without their text, trying the cache folder first and the network
 * second, and puts candidates from both through the same check against the catalog's hash. The
 * list is first passed over the cache; the positions still pending go into a queue that a bounded
 * number of coroutines drain. Each fetch confines its address to the base, decodes the answer,
 * checks it and stores the accepted bytes for later runs. Results are collected by position and
 * copied into the list only after the last fetcher has ended. The file helpers also serve the
 * mirror's own cache files.
 */
#include "QuillmarCore/CatalogMirror/SkillBodyResolver.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/RegularFile.h"
#include "models/Skills/SkillContentHash.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace quillmar::catalogmirror {

namespace {

constexpr std::chrono::seconds kFetchTimeout{15};

std::optional<QUrl> baseURL(const QString& endpoint)
{
    // Resolving replaces whatever follows the last "/" of the base. Against "/catalog" the path
    // "skills/a.json" would lead to "/skills/a.json"; against "/catalog/" it leads to
    // "/catalog/skills/a.json". An empty endpoint becomes "/", which is relative and gives no
    // base.
    const QString folder = endpoint.endsWith(u'/') ? endpoint : endpoint + u'/';
    const QUrl url(folder, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> SkillBodyResolver::bodyURL(const QString& bodyPath) const
{
    if (!m_catalogURL)
        return std::nullopt;
    const QUrl reference(bodyPath, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    // A "../" in the text is refused as it stands, whatever resolving would make of it; an
    // escaped one is a dot-segment to the server too.
    const QString decoded = QUrl::fromPercentEncoding(bodyPath.toUtf8());
    // Decoding comes before splitting, so an escaped slash separates segments too: "a%2F..%2Fb"
    // yields "a", ".." and "b" and is refused. Whole segments are compared, so a name like "a..b"
    // passes.
    for (const QString& segment : decoded.split(u'/')) {
        if (segment == u".." || segment == u"." || segment.contains(u'\\'))
            return std::nullopt;
    }
    // A reference may carry its own host or start with "/", which replaces the base's host or
    // path, so the result is compared with the base. With a base path of "/catalog/",
    // "/catalog-old/x" does not match, thanks to the final slash.
    const QUrl resolved = m_catalogURL->resolved(reference);
    const QString base = m_catalogURL->path(QUrl::FullyEncoded);
    if (resolved.scheme() != m_catalogURL->scheme() || resolved.authority() != m_catalogURL->authority()
        || !resolved.path(QUrl::FullyEncoded).startsWith(base))
        return std::nullopt;
    return resolved;
}

std::optional<Skill> decodeSkill(const QByteArray& bytes)
{
    try {
        return decodeJson<Skill>(bytes, DateForm::wire);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readCappedFile(const QString& path, qint64 largest)
{
    // The read goes through the descriptor opened here and not through the path again, so a file
    // swapped in at that path meanwhile is not the one read.
    const paths::Descriptor file(paths::openRegularFile(path));
    if (!file.valid())
        return std::nullopt;
    return paths::readRegularDescriptor(file.fd(), largest);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // The result is not looked at: a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Until commit() the target keeps its former content, so a short write, as on a full disk,
    // costs only the new bytes.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A limit of 0 would start no fetcher in resolve() and leave uncached skills pending, hence the
// floor of 1.
SkillBodyResolver::SkillBodyResolver(const QString& catalogEndpoint, std::optional<QString> cacheDirectory,
                                     const Clock& clock, int concurrency)
    : m_catalogURL(baseURL(catalogEndpoint)), m_cacheDirectory(std::move(cacheDirectory)), m_clock(&clock),
      m_concurrency(concurrency < 1 ? 1 : concurrency)
{
}

std::optional<Skill> SkillBodyResolver::verified(const Skill& fetched, const Skill& catalogSkill)
{
    if (fetched.id != catalogSkill.id)
        return std::nullopt;
    // With no declared hash there is nothing to compare with, so a body for such a skill is
    // refused wherever it came from.
    if (!catalogSkill.declaredHash || catalogSkill.declaredHash->isEmpty())
        return std::nullopt;
    if (fetched.instructions.isEmpty())
        return std::nullopt;
    if (SkillContentHash::of(fetched) != *catalogSkill.declaredHash)
        return std::nullopt;
    // The remaining fields come from the fetched record, not from the catalog's entry. A hash
    // declared inside the fetched record plays no part in the comparison and is overwritten.
    Skill merged = fetched;
    merged.declaredHash = catalogSkill.declaredHash;
    merged.pinnedHash.reset();
    merged.bodyPath.reset();
    return merged;
}

std::optional<QString> SkillBodyResolver::cacheFileURL(const QString& skillID) const
{
    // The id becomes a file name: "summary" maps to "summary.json", while "a/b" maps to nothing,
    // so that skill can be fetched but is not cached.
    if (!m_cacheDirectory || skillID.contains(u'/') || !SkillFile::isSafePath(skillID))
        return std::nullopt;
    return QDir(*m_cacheDirectory).filePath(skillID + u".json");
}

void SkillBodyResolver::storeBody(const QByteArray& bytes, const QString& skillID) const
{
    if (const std::optional<QString> file = cacheFileURL(skillID))
        writeFileAtomically(*file, bytes);
}

Skill SkillBodyResolver::cachedBody(const Skill& skill) const
{
    if (!skill.needsBody())
        return skill;
    const std::optional<QString> file = cacheFileURL(skill.id);
    if (!file)
        return skill;
    const std::optional<QByteArray> bytes = readCappedFile(*file, kMaxBodyBytes);
    if (!bytes)
        return skill;
    const std::optional<Skill> stored = decodeSkill(*bytes);
    if (!stored)
        return skill;
    // A stored body that no longer matches, for instance after the catalog declared a new hash,
    // leaves the skill pending; a later accepted fetch overwrites the file.
    return verified(*stored, skill).value_or(skill);
}

QList<Skill> SkillBodyResolver::applyCachedBodies(const QList<Skill>& skills) const
{
    QList<Skill> out;
    out.reserve(skills.size());
    for (const Skill& skill : skills)
        out.append(cachedBody(skill));
    return out;
}

QCoro::Task<std::optional<Skill>> SkillBodyResolver::fetchBody(Skill skill) const
{
    // The dereference of bodyPath below depends on needsBody() being true only when a path is set.
    if (!skill.needsBody() || !m_catalogURL)
        co_return std::nullopt;
    const std::optional<QUrl> location = bodyURL(*skill.bodyPath);
    if (!location)
        co_return std::nullopt;
    http::HttpClientRequest request;
    request.url = *location;
    request.transferTimeout = kFetchTimeout;
    QByteArray body;
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), {}, *m_clock);
        if (response.status() != 200)
            co_return std::nullopt;
        // The same cap applies when the cache file is read, so a body accepted here is not too
        // large to be read back.
        body = co_await response.readAll(kMaxBodyBytes);
    } catch (...) {
        // A failed, timed-out or oversized transfer leaves the skill pending.
        co_return std::nullopt;
    }
    const std::optional<Skill> fetched = decodeSkill(body);
    if (!fetched)
        co_return std::nullopt;
    std::optional<Skill> accepted = verified(*fetched, skill);
    // The bytes are stored as received, and only after the check; cachedBody() decodes and
    // verifies them again on each read.
    if (accepted)
        storeBody(body, skill.id);
    co_return accepted;
}

namespace {

// The positions still to fetch, taken in order by whichever fetcher is free.
struct FetchQueue {
    QList<qsizetype> pending;
    qsizetype next = 0;
    // Keyed by position and not by id, so two entries with the same id keep separate results.
    QHash<qsizetype, Skill> resolved;
};

QCoro::Task<> fetcher(const SkillBodyResolver& resolver, const QList<Skill>& skills, std::shared_ptr<FetchQueue> queue)
{
    while (queue->next < queue->pending.size()) {
        // The position is claimed before the await. As the fetchers share one thread, no two can
        // take the same one and no lock is needed.
        const qsizetype position = queue->pending.at(queue->next++);
        if (std::optional<Skill> body = co_await resolver.fetchBody(skills.at(position)))
            queue->resolved.insert(position, std::move(*body));
    }
}

} // namespace

QCoro::Task<QList<Skill>> SkillBodyResolver::resolve(QList<Skill> skills) const
{
    QList<Skill> out = applyCachedBodies(skills);
    auto queue = std::make_shared<FetchQueue>();
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).needsBody())
            queue->pending.append(i);
    }
    if (queue->pending.isEmpty())
        co_return out;
    // Each fetcher starts its first fetch before the next fetcher is made, so the first
    // fetches start in position order; a fetcher that finishes takes the next position.
    std::vector<QCoro::Task<>> fetchers;
    // Ten pending skills under a limit of 6 start six fetchers, and the other four positions are
    // taken as fetchers come free; two pending skills start only two.
    const qsizetype count = std::min<qsizetype>(queue->pending.size(), m_concurrency);
    fetchers.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        fetchers.push_back(fetcher(*this, out, queue));
    // Each one must be awaited before returning, because the fetchers hold references to this
    // resolver and to the local list.
    for (QCoro::Task<>& running : fetchers)
        co_await running;
    // The list is changed only now, when no fetcher reads from it any more.
    for (auto it = queue->resolved.cbegin(); it != queue->resolved.cend(); ++it)
        out[it.key()] = it.value();
    co_return out;
}

} // namespace quillmar::catalogmirror
