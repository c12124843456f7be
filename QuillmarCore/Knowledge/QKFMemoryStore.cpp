/*
 * Maps a storage key to one page and keeps the notebook text in a single section of it. Reads,
 * clipped reads and revisions all start from `read`, so they see the same trimmed text. For a
 * guarded update, a caller passes the revision from `readWithRevision` to `writeIfUnchanged`.
 */
#include "QuillmarCore/Knowledge/QKFMemoryStore.h"

#include "QuillmarCore/Knowledge/KnowledgeHashing.h"

#include "models/Knowledge/MemoryNotebook.h"

#include <QCryptographicHash>

namespace quillmar::knowledge {

namespace {

constexpr QStringView kMemorySection = u"Memory";
constexpr QStringView kPageType = u"memory";

} // namespace

QString QKFMemoryStore::pagePath(const QString& storageKey)
{
    const QString slug = QKFFormat::slug(storageKey);
    // Keys with equal slugs share one page.
    return u"knowledge/memory/" + (slug.isEmpty() ? QStringLiteral("default") : slug) + u".md";
}

QString QKFMemoryStore::read(const QString& storageKey) const
{
    const std::optional<QString> page = m_store.readPage(pagePath(storageKey));
    if (!page)
        return {};
    return QKFFormat::section(kMemorySection.toString(), *page).value_or(QString()).trimmed();
}

QString QKFMemoryStore::revision(const QString& text)
{
    return sha256Hex(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

QKFMemoryStore::Head QKFMemoryStore::readWithRevision(const QString& storageKey) const
{
    QString body = read(storageKey);
    // Hashes the body just read, not a second read, so the pair always matches.
    QString digest = revision(body);
    return {std::move(body), std::move(digest)};
}

QString QKFMemoryStore::readClipped(const QString& storageKey) const
{
    return MemoryNotebook::contextText(read(storageKey));
}

QString QKFMemoryStore::write(const QString& storageKey, const QString& text, Date now) const
{
    // The page is rendered from this one section, so any others on it are dropped.
    return m_store.writePage(kPageType.toString(), pagePath(storageKey), u"Memory \u2014 " + storageKey, std::nullopt,
                             {}, now, {{kMemorySection.toString(), text.trimmed()}});
}

bool QKFMemoryStore::writeIfUnchanged(const QString& storageKey, const QString& text, const QString& expectedRevision,
                                      Date now) const
{
    // A missing page counts as empty text, so a first write must expect `revision` of an empty
    // string. Stored text is trimmed: after writing " a ", the matching revision is that of "a".
    if (readWithRevision(storageKey).revision != expectedRevision)
        return false;
    (void)write(storageKey, text, now);
    return true;
}

} // namespace quillmar::knowledge
