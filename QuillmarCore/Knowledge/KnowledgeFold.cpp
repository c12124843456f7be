/*
 * Folds a produced knowledge folder into a solution's own one, file by file, and reports the
 * outcome in one `Summary`. `fold` lists the source through `walk`, applies the size cap, sorts
 * the files by path into pages, manifest and index, then runs one step for each group. The steps
 * take the open source root and the listed items, open the target themselves and put a file they
 * turn down into `Summary::skipped`, so one bad file does not stop the rest. Merging manifests
 * works on values alone: documents become entries with an identity, entries are joined by
 * identity, and the result is rendered in the incoming layout.
 */
#include "QuillmarCore/Knowledge/KnowledgeFold.h"

#include "QuillmarCore/Knowledge/KnowledgeHashing.h"
#include "QuillmarCore/Knowledge/KnowledgeManifest.h"
#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::knowledge {

namespace {

using paths::Descriptor;

// Compared with the whole relative path, so a "manifest.json" in another folder is not taken for
// it.
constexpr QStringView kManifest = u"sources/manifest.json";

// One hook for the process, made on first use and returned by reference, so that the setter and
// `openListed` share the same object.
std::function<void(const QString&)>& beforeReadHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// The knowledge root, made when missing: it is the companion's own folder; below it no link is followed.
KnowledgeRootFiles openTarget(const QString& target)
{
    // The result of `mkpath` is not looked at; the callers test `valid()` on the returned root
    // before they write.
    QDir().mkpath(target);
    return KnowledgeRootFiles(target);
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes the bytes count as a whole text: a multi-byte sequence cut off at the end is
    // an error, not a wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` is lazy and converts only when its result becomes a QString, so `hasError` has to
    // be asked after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The listed file opened again from the source, as long as it is still a regular file.
Descriptor openListed(const KnowledgeRootFiles& source, const KnowledgeFold::FileItem& item)
{
    // Runs between listing and opening, which lets a test change the file in that gap. An empty
    // hook is skipped.
    if (beforeReadHook())
        beforeReadHook()(item.rel);
    // Opened by the bytes on disk: `rel` holds replacement characters when a name is not UTF-8 and
    // would then name no file.
    return source.openFile(item.raw);
}

// The listed file's bytes; none once it is no regular file or holds more than it was listed with.
std::optional<QByteArray> readListed(const KnowledgeRootFiles& source, const KnowledgeFold::FileItem& item)
{
    const Descriptor file = openListed(source, item);
    return file.valid() ? paths::readRegularDescriptor(file.fd(), item.size) : std::nullopt;
}

// Lists regular files depth first, with paths relative to the root: the empty prefix gives
// "knowledge", the next level "knowledge/a.md". `folder` stays the caller's and is not closed
// here. A folder that cannot be opened adds nothing and is not reported.
void walk(int folder, const QByteArray& prefix, KnowledgeFold::Listing& out)
{
    // The names are collected first, so the directory stream is closed before the recursion and
    // does not stay open at each level.
    QList<QByteArray> names;
    // `closedir` closes the descriptor it was given, so the stream gets a duplicate; `folder` is
    // still needed for `fstatat` and `openat` below.
    if (DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) {
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(listing);
    }
    // `readdir` promises no order; sorting by bytes makes the listing repeatable.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray rel = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat info {};
        // An entry that vanished after it was read from the folder is passed over without a
        // report.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            out.skipped.append({QString::fromUtf8(rel), QStringLiteral("symlink rejected")});
        } else if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW also covers a folder replaced by a link since `fstatat`: the open fails
            // and the folder is left out.
            const Descriptor below(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.valid())
                walk(below.fd(), rel, out);
        } else if (S_ISREG(info.st_mode)) {
            // Sockets, pipes and devices match no branch, so they are neither listed nor reported
            // as skipped.
            out.files.append({QString::fromUtf8(rel), rel, qint64(info.st_size)});
        }
    }
}

} // namespace

QString sha256HexOf(QByteArrayView bytes)
{
    return sha256Hex(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// The hook stays set until the next call; an empty function switches it off.
void KnowledgeFold::setBeforeReadHook(std::function<void(const QString&)> hook)
{
    beforeReadHook() = std::move(hook);
}

// Two bodies that differ only in white space at the ends, such as "Text" and "Text\n", get the
// same digest; a difference inside the text still counts.
QString KnowledgeFold::bodyHash(const QString& body)
{
    return sha256HexOf(body.trimmed().toUtf8());
}

// A source that is no folder gives an empty listing here, where `fold` throws. The size cap is not
// applied.
KnowledgeFold::Listing KnowledgeFold::listFiles(const QString& source)
{
    Listing out;
    const KnowledgeRootFiles root(source, true);
    if (root.valid())
        walk(root.fd(), {}, out);
    return out;
}

KnowledgeFold::Summary KnowledgeFold::fold(const QString& source, const QString& target)
{
    const KnowledgeRootFiles from(source, true);
    // Tested before a step runs, so a bad source leaves the target untouched and does not even
    // create it.
    if (!from.valid())
        throw FoldError(FoldErrorCode::notADirectory, QStringLiteral("The knowledge folder to fold is not a folder."));
    Summary summary;
    Listing listing;
    walk(from.fd(), {}, listing);
    summary.skipped = listing.skipped;
    // `walk` sorts within each folder, which is not the order of whole paths: it gives "a/x"
    // before "a.b", while by bytes "a.b" comes first because '.' sorts before '/'. The order
    // matters, since it decides which files the cap lets in.
    std::sort(listing.files.begin(), listing.files.end(),
              [](const FileItem& a, const FileItem& b) { return a.raw < b.raw; });

    QList<FileItem> pages;
    QList<FileItem> index;
    std::optional<FileItem> manifest;
    QList<FileItem> taken;
    qint64 total = 0;
    for (const FileItem& item : std::as_const(listing.files)) {
        // A file that does not fit is skipped, but smaller ones after it may still be taken: of
        // 40, 30 and 20 MiB the first and the last go in, 60 MiB in all. Files outside the layout
        // use up the cap too, as they are sorted out only afterwards.
        if (total + item.size <= sizeCap) {
            total += item.size;
            taken.append(item);
        } else {
            summary.skipped.append({item.rel, QStringLiteral("fold size cap (64 MiB) reached")});
        }
    }
    for (const FileItem& item : std::as_const(taken)) {
        // The folder name must match exactly but the ending may be in either case:
        // "knowledge/A.MD" is a page, "knowledge/a.png" is skipped.
        if (item.rel.startsWith(u"knowledge/") && item.rel.toLower().endsWith(u".md"))
            pages.append(item);
        else if (item.rel == kManifest)
            manifest = item;
        else if (item.rel.startsWith(u"index/"))
            index.append(item);
        else
            summary.skipped.append({item.rel, QStringLiteral("not part of the knowledge@1 layout")});
    }
    foldPages(from, pages, target, summary);
    // Without an incoming manifest the one in the target stays as it is.
    if (manifest)
        mergeSourcesManifest(from, *manifest, target, summary);
    copyIndex(from, index, target, summary);
    return summary;
}

// Each page passes reading, UTF-8, parsing and validation before the target is touched. The bytes
// are written as they were read, not encoded again from the decoded text.
void KnowledgeFold::foldPages(const KnowledgeRootFiles& source, const QList<FileItem>& pages, const QString& target,
                              Summary& summary)
{
    if (pages.isEmpty())
        return;
    const KnowledgeRootFiles into = openTarget(target);
    for (const FileItem& page : pages) {
        const std::optional<QByteArray> bytes = readListed(source, page);
        const std::optional<QString> text = bytes ? strictUtf8(*bytes) : std::nullopt;
        if (!text) {
            summary.skipped.append({page.rel, QStringLiteral("unreadable / non-UTF-8 page")});
            continue;
        }
        const std::optional<QKFFormat::Parsed> parsed = QKFFormat::parse(*text);
        if (!parsed) {
            summary.skipped.append({page.rel, QStringLiteral("not QKF frontmatter+markdown")});
            continue;
        }
        const QStringList problems = QKFFormat::validate(*text);
        if (!problems.isEmpty()) {
            summary.skipped.append({page.rel, u"invalid QKF page: " + problems.join(u"; ")});
            continue;
        }
        // The destination keeps the page's path: "knowledge/" in the source is "knowledge/" in the root.
        const std::optional<QByteArray> held = into.read(page.raw, sizeCap);
        const std::optional<QString> heldText = held ? strictUtf8(*held) : std::nullopt;
        // A held file that cannot be read or is not UTF-8 counts as absent: the page is written
        // over it and counted as added.
        bool added = !heldText;
        if (heldText) {
            // Only the bodies are compared, so a page whose frontmatter alone changed is not
            // written. A held file that does not parse is compared by its whole text.
            const std::optional<QKFFormat::Parsed> heldPage = QKFFormat::parse(*heldText);
            if (bodyHash(heldPage ? heldPage->body : *heldText) == bodyHash(parsed->body))
                continue;
        }
        // ENOENT stands for a target root that could not be opened, so each page is reported and
        // none is written.
        const int error = into.valid() ? into.write(page.raw, *bytes) : ENOENT;
        if (error != 0) {
            summary.skipped.append({page.rel, u"write failed: " + errorText(error)});
            continue;
        }
        ++(added ? summary.pagesAdded : summary.pagesUpdated);
    }
}

void KnowledgeFold::mergeSourcesManifest(const KnowledgeRootFiles& source, const FileItem& manifest,
                                         const QString& target, Summary& summary)
{
    const QString file = kManifest.toString();
    const std::optional<QByteArray> incoming = readListed(source, manifest);
    if (!incoming) {
        summary.skipped.append({file, QStringLiteral("unreadable sources manifest")});
        return;
    }
    // Parsed here only to give bad JSON its own reason; `mergeManifests` parses the bytes again
    // and also turns down a value that is neither an array nor an object.
    if (!KnowledgeManifest::parseJson(*incoming)) {
        summary.skipped.append({file, QStringLiteral("sources manifest is not valid JSON")});
        return;
    }
    const KnowledgeRootFiles into = openTarget(target);
    const std::optional<Merged> merged = mergeManifests(into.read(file.toUtf8(), sizeCap), *incoming);
    if (!merged) {
        summary.skipped.append({file, QStringLiteral("sources manifest merge failed")});
        return;
    }
    // Written even when no entry was added, which can still change the layout to the incoming one.
    const int error = into.valid() ? into.write(file.toUtf8(), merged->bytes) : ENOENT;
    if (error != 0) {
        summary.skipped.append({file, u"sources manifest write failed: " + errorText(error)});
        return;
    }
    summary.sourcesAdded += merged->added;
}

void KnowledgeFold::copyIndex(const KnowledgeRootFiles& source, const QList<FileItem>& files, const QString& target,
                              Summary& summary)
{
    if (files.isEmpty()) {
        // No incoming index leaves the held one in place and marks it stale, as it may no longer
        // match the pages.
        summary.indexStale = true;
        return;
    }
    const KnowledgeRootFiles into = openTarget(target);
    if (into.valid()) {
        struct stat info {};
        // The old index goes before the copy, so files missing from the new one do not linger. The
        // link itself is examined, not its target: a link or file named "index" is unlinked rather
        // than entered.
        if (::fstatat(into.fd(), "index", &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode))
                QDir(QDir(target).filePath(QStringLiteral("index"))).removeRecursively();
            else
                ::unlinkat(into.fd(), "index", 0);
        }
    }
    for (const FileItem& item : files) {
        const Descriptor from = openListed(source, item);
        int error = from.valid() ? 0 : (errno != 0 ? errno : EINVAL);
        if (error == 0 && !into.valid())
            error = ENOENT;
        if (error == 0) {
            error = into.write(item.raw, [&](int to) {
                // The listed size is the limit, so a file that grew since the listing ends in
                // EFBIG and cannot exceed what the cap counted.
                const paths::StreamCopy copied = paths::streamCopy(from.fd(), to, item.size);
                return copied.error != 0 ? copied.error : (copied.overLimit ? EFBIG : 0);
            });
        }
        if (error != 0) {
            summary.skipped.append({item.rel, u"index copy failed: " + errorText(error)});
            continue;
        }
        // Set by the first file that succeeds; failures of others show only in `skipped`.
        summary.indexCopied = true;
    }
}

std::optional<KnowledgeFold::ManifestEntries> KnowledgeFold::manifestEntries(const QJsonValue& value)
{
    ManifestEntries out;
    if (value.isArray()) {
        out.layout = Layout::bareList;
        for (const QJsonValue& record : value.toArray())
            out.entries.append({entryIdentity(record, std::nullopt), std::nullopt, record});
        return out;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // Only an array under "sources" means the wrapped layout. {"sources": {"sha256": "ab"}} is
    // read as a keyed object with one entry whose key is "sources".
    if (object.value(u"sources").isArray()) {
        out.layout = Layout::wrappedList;
        for (const QJsonValue& record : object.value(u"sources").toArray())
            out.entries.append({entryIdentity(record, std::nullopt), std::nullopt, record});
        return out;
    }
    out.layout = Layout::keyedObject;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member)
        out.entries.append({entryIdentity(member.value(), member.key()), member.key(), member.value()});
    return out;
}

// Decides what counts as the same source in a merge. Objects without a digest match when their
// content is equal, whatever the order of their members.
QString KnowledgeFold::entryIdentity(const QJsonValue& value, const std::optional<QString>& key)
{
    if (value.isObject()) {
        const QJsonValue digest = value.toObject().value(u"sha256");
        if (digest.isString() && !digest.toString().isEmpty())
            return digest.toString();
        // Object members are held in key order, so the compact text is the sorted-key text.
        return sha256HexOf(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray())
        return sha256HexOf(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (key)
        return *key;
    // A plain string, number or null in a list has nothing to be recognised by, so the fresh
    // identity makes each merge take it as new.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QJsonValue KnowledgeFold::renderManifest(const QList<SourceEntry>& entries, Layout layout, const QJsonValue& wrapper)
{
    if (layout == Layout::keyedObject) {
        QJsonObject out;
        // Entries from a list have no key and are filed under their identity. `insert` replaces an
        // equal key, so the later entry in the list stays.
        for (const SourceEntry& entry : entries)
            out.insert(entry.key.value_or(entry.sha), entry.value);
        return out;
    }
    QJsonArray list;
    for (const SourceEntry& entry : entries)
        list.append(entry.value);
    if (layout == Layout::bareList)
        return list;
    // Members beside "sources" come from the incoming wrapper; those of the held document are not
    // carried over.
    QJsonObject out = wrapper.toObject();
    out.insert(u"sources", list);
    return out;
}

std::optional<KnowledgeFold::Merged> KnowledgeFold::mergeManifests(const std::optional<QByteArray>& existing,
                                                                   const QByteArray& incoming)
{
    const std::optional<QJsonValue> incomingValue = KnowledgeManifest::parseJson(incoming);
    const std::optional<ManifestEntries> arriving = incomingValue ? manifestEntries(*incomingValue) : std::nullopt;
    if (!arriving)
        return std::nullopt;
    QList<SourceEntry> merged;
    // A held manifest that is missing or unusable counts as empty, so the result then holds the
    // incoming entries alone.
    if (existing) {
        const std::optional<QJsonValue> heldValue = KnowledgeManifest::parseJson(*existing);
        if (const std::optional<ManifestEntries> held = heldValue ? manifestEntries(*heldValue) : std::nullopt)
            merged = held->entries;
    }
    QSet<QString> identities;
    for (const SourceEntry& entry : std::as_const(merged))
        identities.insert(entry.sha);
    Merged out;
    for (const SourceEntry& entry : arriving->entries) {
        if (identities.contains(entry.sha))
            continue;
        // Entering the identity at once also drops repeats within the incoming document: held A, B
        // and arriving B, C, C give A, B, C with `added` 1.
        identities.insert(entry.sha);
        merged.append(entry);
        ++out.added;
    }
    const QJsonValue rendered = renderManifest(merged, arriving->layout, *incomingValue);
    out.bytes = rendered.isArray() ? QJsonDocument(rendered.toArray()).toJson(QJsonDocument::Indented)
                                   : QJsonDocument(rendered.toObject()).toJson(QJsonDocument::Indented);
    return out;
}

} // namespace quillmar::knowledge
