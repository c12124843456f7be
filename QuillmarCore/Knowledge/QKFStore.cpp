#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::knowledge {

QUILLMAR_LOGGING_CATEGORY(lcKnowledgeStore, QUILLMAR_LOG_CORE, "knowledge-store")

namespace {

constexpr QStringView kStoreFolder = u".qkf";
constexpr QStringView kFolders[] = {u"workers",   u"projects",  u"architecture", u"security", u"decisions",
                                    u"playbooks", u"incidents", u"knowledge",    u".index"};
constexpr QStringView kLog = u"log.md";
constexpr QStringView kIndex = u"index.md";

std::function<void(const QString&)>& beforeReplaceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

using paths::Descriptor;

void logLink(const QString& path)
{
    qCWarning(lcKnowledgeStore).noquote() << u"knowledge store: " + text::loggable(path)
                                                 + u" is a symbolic link \u2014 left alone";
}

bool isLinkAt(int folder, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The entries of a page path below the store folder; none for an absolute path, a ".."
// segment or a path naming nothing ("" and "." segments stand for no step, as they do on disk).
std::optional<QStringList> pathSteps(const QString& relative)
{
    if (relative.startsWith(u'/') || relative.contains(QChar(0)))
        return std::nullopt;
    QStringList steps;
    for (const QString& step : relative.split(u'/')) {
        if (step.isEmpty() || step == u".")
            continue;
        if (step == u"..")
            return std::nullopt;
        steps.append(step);
    }
    if (steps.isEmpty())
        return std::nullopt;
    return steps;
}

// A page's place: its folder, opened, and its name in it.
struct Place {
    Descriptor folder;
    QByteArray name;
    QString shown;
};

// The store's own reach into the folder it was opened on: every step opened from the one
// before without following a link.
class StoreFolder {
public:
    explicit StoreFolder(const QString& root) : m_root(root), m_parent(root.chopped(kStoreFolder.size() + 1)) {}

    // The folder of `steps` ("workers", "scout") below the store folder, made when missing
    // and `create` says so; invalid for a link (logged) or anything else in the way.
    [[nodiscard]] Descriptor folder(const QStringList& steps, bool create) const
    {
        Descriptor at(::open(QFile::encodeName(m_parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QString shown = m_parent;
        QStringList all{kStoreFolder.toString()};
        all += steps;
        for (const QString& step : std::as_const(all)) {
            if (!at.valid())
                return at;
            shown += u'/' + step;
            const QByteArray name = QFile::encodeName(step);
            constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int next = ::openat(at.fd(), name.constData(), kFlags);
            if (next < 0 && errno == ENOENT && create) {
                if (::mkdirat(at.fd(), name.constData(), 0777) != 0 && errno != EEXIST)
                    return Descriptor();
                next = ::openat(at.fd(), name.constData(), kFlags);
            }
            if (next < 0 && isLinkAt(at.fd(), name))
                logLink(shown);
            at = Descriptor(next);
        }
        return at;
    }

    // The folder of a page path, opened, and the page's name; none when the path is refused
    // or its folder cannot be reached.
    [[nodiscard]] std::optional<Place> place(const QString& relative, bool create) const
    {
        std::optional<QStringList> steps = pathSteps(relative);
        if (!steps)
            return std::nullopt;
        const QString name = steps->takeLast();
        Descriptor folder = this->folder(*steps, create);
        if (!folder.valid())
            return std::nullopt;
        return Place{std::move(folder), QFile::encodeName(name), m_root + u'/' + relative};
    }

    // The bytes of the page path's regular file; none when the path is refused or reaches
    // through a link (logged), or the file is missing, a link (logged), larger than `largest`
    // or no regular file.
    [[nodiscard]] std::optional<QByteArray> read(const QString& relative, qint64 largest) const
    {
        const std::optional<Place> at = place(relative, false);
        if (!at)
            return std::nullopt;
        if (entry(*at) == Entry::link) {
            logLink(at->shown);
            return std::nullopt;
        }
        return readAt(*at, largest);
    }

    // Writes the page path's file, its folders made first. False, with nothing changed, when
    // the path is refused, a link stands on the way or at the place (logged), a folder or other
    // non-file stands there, or the write fails.
    [[nodiscard]] bool write(const QString& relative, const QByteArray& bytes) const
    {
        const std::optional<Place> at = writablePlace(relative);
        return at && writeAt(*at, bytes);
    }

    // The place of a page path about to be written: its folders made, and nothing but a
    // regular file at the name (a link there logged); none otherwise.
    [[nodiscard]] std::optional<Place> writablePlace(const QString& relative) const
    {
        std::optional<Place> at = place(relative, true);
        if (!at)
            return std::nullopt;
        const Entry found = entry(*at);
        if (found == Entry::link)
            logLink(at->shown);
        if (found != Entry::missing && found != Entry::file)
            return std::nullopt;
        return at;
    }

    enum class Entry { missing, file, link, other };
    [[nodiscard]] static Entry entry(const Place& at)
    {
        struct stat info {};
        if (::fstatat(at.folder.fd(), at.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Entry::missing;
        if (S_ISLNK(info.st_mode))
            return Entry::link;
        return S_ISREG(info.st_mode) ? Entry::file : Entry::other;
    }

    // The regular file at the place, opened without following a link and without blocking,
    // when it holds at most `largest` bytes.
    [[nodiscard]] static std::optional<QByteArray> readAt(const Place& at, qint64 largest)
    {
        const Descriptor file(::openat(at.folder.fd(), at.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return file.valid() ? paths::readRegularDescriptor(file.fd(), largest) : std::nullopt;
    }

    // A page's fresh temporary file beside its place, written, its writeback begun; open until
    // `replaceAt` renames it over the place.
    struct Staged {
        QByteArray temporary;
        int fd = -1;
    };
    [[nodiscard]] static std::optional<Staged> stageAt(const Place& at, const QByteArray& bytes)
    {
        Staged staged{'.' + at.name.left(64) + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1()};
        staged.fd = ::openat(at.folder.fd(), staged.temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (staged.fd < 0)
            return std::nullopt;
        bool written = true;
        for (qsizetype done = 0; written && done < bytes.size();) {
            const ssize_t step = ::write(staged.fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (step < 0 && errno == EINTR)
                continue;
            written = step > 0;
            done += written ? step : 0;
        }
        if (!written) {
            discard(at, staged);
            return std::nullopt;
        }
        // Pages staged together reach the disk in one go when each is then flushed.
        (void)::sync_file_range(staged.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return staged;
    }

    // The staged file flushed to the disk (unless `flushed` is false) and renamed over the
    // place; false, the file gone, when either fails.
    [[nodiscard]] static bool replaceAt(const Place& at, const Staged& staged, bool flushed = true)
    {
        const bool written = !flushed || ::fsync(staged.fd) == 0;
        ::close(staged.fd);
        if (written && beforeReplaceHook())
            beforeReplaceHook()(QFile::decodeName(at.name));
        // A rename replaces whatever stands at the name, a link planted meanwhile included,
        // and never writes through it.
        if (!written
            || ::renameat(at.folder.fd(), staged.temporary.constData(), at.folder.fd(), at.name.constData()) != 0) {
            ::unlinkat(at.folder.fd(), staged.temporary.constData(), 0);
            return false;
        }
        return true;
    }

    static void discard(const Place& at, const Staged& staged)
    {
        ::close(staged.fd);
        ::unlinkat(at.folder.fd(), staged.temporary.constData(), 0);
    }

    // A fresh temporary file beside the place, written and renamed over it.
    [[nodiscard]] static bool writeAt(const Place& at, const QByteArray& bytes)
    {
        const std::optional<Staged> staged = stageAt(at, bytes);
        return staged && replaceAt(at, *staged);
    }

    // True when something (a link too) stands at the page path.
    [[nodiscard]] bool exists(const QString& relative) const
    {
        const std::optional<Place> at = place(relative, false);
        return at && entry(*at) != Entry::missing;
    }

    // Appends the bytes to the regular file in one write; a missing file is made with them
    // alone. Nothing happens for a link (logged) or anything but a regular file.
    void append(const QString& relative, const QByteArray& bytes) const
    {
        const std::optional<Place> at = place(relative, false);
        if (!at)
            return;
        int fd = ::openat(at->folder.fd(), at->name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::openat(at->folder.fd(), at->name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ELOOP)
            logLink(at->shown);
        const Descriptor file(fd);
        struct stat info {};
        if (!file.valid() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        (void)::write(file.fd(), bytes.constData(), size_t(bytes.size()));
    }

private:
    QString m_root;
    QString m_parent;
};

std::optional<QString> decodedUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readText(const StoreFolder& folder, const QString& relative, qint64 largest)
{
    const std::optional<QByteArray> bytes = folder.read(relative, largest);
    return bytes ? decodedUtf8(*bytes) : std::nullopt;
}

// Whether the line, trimmed of blanks and tabs, is `wanted`; nothing is copied.
bool isLineOf(QStringView line, QStringView wanted)
{
    // Most lines of a page are text: told apart by their first character.
    if (!line.isEmpty() && !wanted.isEmpty() && line.front() != wanted.front() && line.front() != u' '
        && line.front() != u'\t')
        return false;
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && (line[from] == u' ' || line[from] == u'\t'))
        ++from;
    while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t'))
        --to;
    return line.sliced(from, to - from) == wanted;
}

[[noreturn]] void refuseWrite(const QString& relative)
{
    throw KnowledgeError(KnowledgeErrorCode::cannotWrite, u"Couldn't write the knowledge page " + text::loggable(relative));
}

} // namespace

QString qkfLogActionRawValue(QKFLogAction action)
{
    switch (action) {
    case QKFLogAction::creation:
        return QStringLiteral("Creation");
    case QKFLogAction::update:
        return QStringLiteral("Update");
    case QKFLogAction::deprecation:
        break;
    }
    return QStringLiteral("Deprecation");
}

std::optional<QKFLogAction> qkfLogActionFromRawValue(QStringView raw)
{
    for (const QKFLogAction action : {QKFLogAction::creation, QKFLogAction::update, QKFLogAction::deprecation}) {
        if (raw == qkfLogActionRawValue(action))
            return action;
    }
    return std::nullopt;
}

std::optional<QString> readUtf8File(const QString& path)
{
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    return bytes ? decodedUtf8(*bytes) : std::nullopt;
}

void QKFStore::setBeforeReplaceHook(std::function<void(const QString&)> hook)
{
    beforeReplaceHook() = std::move(hook);
}

QKFStore QKFStore::open(const QString& parent)
{
    const QString folder = QDir::cleanPath(parent);
    const QString root = folder + u'/' + kStoreFolder;
    if (!QDir().mkpath(folder))
        throw KnowledgeError(KnowledgeErrorCode::cannotCreate, u"Couldn't create the knowledge folder " + root);
    const StoreFolder store(root);
    for (const QStringView name : kFolders) {
        if (!store.folder({name.toString()}, true).valid())
            throw KnowledgeError(KnowledgeErrorCode::cannotCreate,
                                 u"Couldn't create the knowledge folder " + root + u'/' + name);
    }
    // Failures here leave a store that works without them.
    if (!store.exists(u".linkignore"_qs))
        (void)store.write(u".linkignore"_qs, ".index/\n");
    if (!store.exists(kLog.toString()))
        (void)store.write(kLog.toString(), "# Knowledge Log\n\n");
    return QKFStore(root);
}

QString QKFStore::normalizedPagePath(const QString& path)
{
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && (path[start] == u' ' || path[start] == u'\t'))
        ++start;
    while (end > start && (path[end - 1] == u' ' || path[end - 1] == u'\t'))
        --end;
    QString out = path.sliced(start, end - start);
    while (out.startsWith(u'/'))
        out.remove(0, 1);
    while (out.startsWith(u"./"))
        out.remove(0, 2);
    if (!out.endsWith(u".md"))
        out += u".md";
    return out;
}

std::optional<QString> QKFStore::readPage(const QString& path) const
{
    return readText(StoreFolder(m_root), normalizedPagePath(path), std::numeric_limits<qint64>::max());
}

bool QKFStore::pageExists(const QString& path) const
{
    return StoreFolder(m_root).exists(normalizedPagePath(path));
}

QString QKFStore::slug(const QString& text)
{
    return QKFFormat::slug(text);
}

namespace {

// The page's text as `writePage` writes it over what stands at the place.
QByteArray pageBytes(const Place& at, const QString& relative, const QKFStore::PageWrite& page)
{
    QMap<QString, QString> extra;
    if (const std::optional<QByteArray> old = StoreFolder::readAt(at, QKFStore::kLargestPageBytes)) {
        if (const std::optional<QMap<QString, QString>> fields = QKFFormat::frontmatter(decodedUtf8(*old).value_or(QString())))
            extra = QKFFormat::extraFields(*fields);
    }
    return QKFFormat::render(page.type, relative.chopped(3), page.title, page.description, page.timestamp, page.tags,
                             page.sections, extra)
        .toUtf8();
}

} // namespace

QString QKFStore::writePage(const QString& type, const QString& path, const QString& title,
                            const std::optional<QString>& description, const QStringList& tags, Date timestamp,
                            const QList<Section>& sections) const
{
    return writePages({PageWrite{type, path, title, description, tags, timestamp, sections}}).constFirst();
}

QStringList QKFStore::writePages(const QList<PageWrite>& pages, Flush flush) const
{
    const StoreFolder store(m_root);
    struct Pending {
        QString relative;
        Place at;
        StoreFolder::Staged staged;
    };
    std::vector<Pending> pending;
    pending.reserve(std::size_t(pages.size()));
    std::optional<QString> refused;
    for (const PageWrite& page : pages) {
        const QString relative = normalizedPagePath(page.path);
        std::optional<Place> at = store.writablePlace(relative);
        std::optional<StoreFolder::Staged> staged = at ? StoreFolder::stageAt(*at, pageBytes(*at, relative, page))
                                                       : std::nullopt;
        if (!staged) {
            refused = relative;
            break;
        }
        pending.push_back(Pending{relative, std::move(*at), *staged});
    }
    // The staged pages go in place in order; the first that cannot ends the writes.
    QStringList written;
    std::optional<QString> failed;
    for (const Pending& page : pending) {
        if (failed)
            StoreFolder::discard(page.at, page.staged);
        else if (StoreFolder::replaceAt(page.at, page.staged, flush == Flush::each))
            written.append(page.relative);
        else
            failed = page.relative;
    }
    if (failed || refused)
        refuseWrite(failed.value_or(refused.value_or(QString())));
    return written;
}

QString QKFStore::upsertSection(const QString& type, const QString& path, const QString& title,
                                const QString& heading, const QString& text, bool append, Date now) const
{
    return upsertSections(type, path, title, {{heading, text}}, append, now);
}

QString QKFStore::upsertSections(const QString& type, const QString& path, const QString& title,
                                 const QList<Section>& sections, bool append, Date now) const
{
    const QString relative = normalizedPagePath(path);
    const std::optional<Place> place = StoreFolder(m_root).writablePlace(relative);
    if (!place)
        refuseWrite(relative);
    const std::optional<QByteArray> bytes = StoreFolder::readAt(*place, kLargestPageBytes);
    const std::optional<QString> old = bytes ? decodedUtf8(*bytes) : std::nullopt;
    QStringList lines = old && QKFFormat::parse(*old) ? old->split(u'\n') : QStringList();
    QList<Section> pending = sections;
    if (lines.isEmpty()) {
        if (pending.isEmpty())
            return relative;
        // A fresh page of the first section; the others are upserted into it below.
        lines = QKFFormat::render(type, relative.chopped(3), title, std::nullopt, now, {}, {pending.takeFirst()})
                    .split(u'\n');
    }
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size() && closing < 0; ++i) {
        if (text::trimmedSpacesAndTabs(lines[i]) == u"---")
            closing = i;
    }
    const QString head = lines.first(closing + 1).join(u'\n');
    QStringList body = lines.sliced(closing + 1);
    for (const auto& [heading, text] : std::as_const(pending)) {
        const QStringList added = trimmedSectionText(text).split(u'\n');
        const QString headingLine = u"## " + heading;
        qsizetype at = -1;
        const QStringList& lines = body;
        for (qsizetype i = 0; i < lines.size() && at < 0; ++i) {
            if (isLineOf(lines[i], headingLine))
                at = i;
        }
        if (at >= 0) {
            qsizetype end = at + 1;
            while (end < lines.size() && !lines[end].startsWith(u"## "))
                ++end;
            QStringList content;
            if (append) {
                content = body.sliced(at + 1, end - at - 1);
                while (!content.isEmpty() && content.last().isEmpty())
                    content.removeLast();
            }
            content += added;
            content.append(QString());
            // The section's lines replaced in place: a long page is not copied per section.
            body.remove(at + 1, end - at - 1);
            body.insert(at + 1, content.size(), QString());
            std::move(content.begin(), content.end(), body.begin() + at + 1);
        } else {
            while (!body.isEmpty() && body.last().isEmpty())
                body.removeLast();
            body += QStringList{QString(), headingLine} + added + QStringList{QString()};
        }
    }
    if (!StoreFolder::writeAt(*place, (head + u'\n' + body.join(u'\n')).toUtf8()))
        refuseWrite(relative);
    return relative;
}

void QKFStore::appendLog(QKFLogAction action, const QString& title, const std::optional<QString>& pagePath,
                         Date now) const
{
    QString name = title;
    name.replace(u'\n', u' ');
    const QString what = pagePath ? QKFFormat::markdownLink(name, *pagePath) : name;
    const QString line = u"- **" + qkfLogActionRawValue(action) + u"** [" + QKFFormat::formatTimestamp(now)
                         + u"] \u2014 " + what + u'\n';
    StoreFolder(m_root).append(kLog.toString(), line.toUtf8());
}

QStringList QKFStore::listPages() const
{
    QStringList pages;
    if (QFileInfo(m_root).isSymLink())
        return pages;
    QDirIterator entries(m_root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        if (entry.isSymLink() || !entry.isFile() || entry.suffix() != u"md")
            continue;
        const QString page = entry.filePath().sliced(m_root.size() + 1);
        if (page == kIndex || page == kLog || page.startsWith(u".index/"))
            continue;
        pages.append(page);
    }
    pages.sort();
    return pages;
}

void QKFStore::rebuildIndex() const
{
    const StoreFolder store(m_root);
    QMap<QString, QStringList> groups;
    for (const QString& page : listPages()) {
        const qsizetype slash = page.indexOf(u'/');
        QString title;
        if (const std::optional<QString> text = readText(store, page, kLargestPageBytes))
            title = QKFFormat::frontmatter(*text).value_or(QMap<QString, QString>()).value(QStringLiteral("title"));
        if (title.isEmpty())
            title = page.sliced(page.lastIndexOf(u'/') + 1).remove(u".md"_qs);
        groups[slash < 0 ? u"."_qs : page.first(slash)].append(u"- " + QKFFormat::markdownLink(title, page));
    }
    QStringList lines{QStringLiteral("# QKF Index"), QString()};
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        lines += QStringList{u"## " + group.key()} + group.value() + QStringList{QString()};
    if (!store.write(kIndex.toString(), lines.join(u'\n').toUtf8()))
        throw KnowledgeError(KnowledgeErrorCode::cannotWrite, u"Couldn't write the knowledge index of " + m_root);
}

QList<std::pair<QString, QStringList>> QKFStore::lint() const
{
    const StoreFolder store(m_root);
    QList<std::pair<QString, QStringList>> found;
    for (const QString& page : listPages()) {
        const QStringList problems = QKFFormat::validate(readText(store, page, kLargestPageBytes).value_or(QString()));
        if (!problems.isEmpty())
            found.append({page, problems});
    }
    return found;
}

QString QKFStore::folderFor(QStringView group, const QString& name) const
{
    QString slug = QKFFormat::slug(name);
    if (slug.isEmpty())
        slug = QStringLiteral("unnamed");
    if (!StoreFolder(m_root).folder({group.toString(), slug}, true).valid())
        throw KnowledgeError(KnowledgeErrorCode::cannotCreate,
                             u"Couldn't create the knowledge folder " + m_root + u'/' + group + u'/' + slug);
    return m_root + u'/' + group + u'/' + slug;
}

QString QKFStore::workerFolder(const QString& name) const
{
    return folderFor(u"workers", name);
}

QString QKFStore::projectFolder(const QString& name) const
{
    return folderFor(u"projects", name);
}

} // namespace quillmar::knowledge
