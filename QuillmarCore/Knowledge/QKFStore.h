#pragma once
// A folder of QKF pages: the hidden ".qkf" folder inside the folder it is opened on, with its
// fixed subfolders, a change log ("log.md") and a generated index ("index.md"). Holds only its
// root; every call goes to the file system. Callable from any thread; two stores on one
// folder see the same pages.
//
// Stores live in worker folders, which agents write, so every page is reached from the folder
// the store was opened on one component at a time, none of them followed through a link, and
// written as a fresh temporary file renamed over the page. A link met on the way leaves
// everything as it is and makes the call fail, with one log line naming it. Only regular
// files are read, without blocking, so a FIFO reads as an unreadable page.

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::knowledge {

enum class KnowledgeErrorCode { cannotCreate, cannotWrite };

// What a line of the store's log records.
enum class QKFLogAction { creation, update, deprecation };
// "Creation", "Update" or "Deprecation": the word the log writes.
[[nodiscard]] QString qkfLogActionRawValue(QKFLogAction action);
// The action of exactly one of those three words.
[[nodiscard]] std::optional<QKFLogAction> qkfLogActionFromRawValue(QStringView raw);

class KnowledgeError : public ErrorWithCode<KnowledgeErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class QKFStore {
public:
    // The largest page read back to be rewritten, checked or indexed; a larger one counts as
    // unreadable.
    static constexpr qint64 kLargestPageBytes = 16 * 1024 * 1024;

    // Opens the store of `parent`, creating ".qkf" and its folders, ".linkignore" and the log
    // when missing; existing pages are left alone. Throws `KnowledgeError` when a folder cannot
    // be created (a link in the place of one among them).
    [[nodiscard]] static QKFStore open(const QString& parent);

    [[nodiscard]] const QString& root() const { return m_root; }

    // Blanks and tabs trimmed, leading "/" and then "./" removed, ".md" added when missing.
    // Nothing else changes; resolving the path refuses an absolute path or a ".." segment.
    [[nodiscard]] static QString normalizedPagePath(const QString& path);
    // The page's text read as UTF-8; none when it is missing, unreadable or not UTF-8.
    [[nodiscard]] std::optional<QString> readPage(const QString& path) const;
    // True when something stands at the page's (normalised) path.
    [[nodiscard]] bool pageExists(const QString& path) const;
    // The path-safe form of a name (`QKFFormat::slug`).
    [[nodiscard]] static QString slug(const QString& text);

    using Section = QKFFormat::Section;
    // Replaces the page with `QKFFormat::render`'s text, keeping the extra frontmatter fields
    // of the page already there; its folders are made first. Returns the normalised path.
    // Throws `KnowledgeError` when the path is refused or the page cannot be written.
    QString writePage(const QString& type, const QString& path, const QString& title,
                      const std::optional<QString>& description, const QStringList& tags, Date timestamp,
                      const QList<Section>& sections) const;
    // One page for `writePages`, as `writePage` takes it.
    struct PageWrite {
        QString type;
        QString path;
        QString title;
        std::optional<QString> description;
        QStringList tags;
        Date timestamp;
        QList<Section> sections;
    };
    // Whether each page of `writePages` is flushed to the disk before it is put in place
    // (`each`), or only handed to it (`none`: for pages that are written again when found
    // missing, which a power cut may take away before the disk has them).
    enum class Flush { each, none };
    // The pages written as `writePage` writes each, in order, their texts handed to the disk
    // together before each is flushed (as `flush` says) and put in place. Returns their
    // normalised paths; throws `KnowledgeError` at the first page that cannot be written, the
    // pages before it written and none after it.
    QStringList writePages(const QList<PageWrite>& pages, Flush flush = Flush::each) const;
    // Replaces (or, with `append`, extends) the text under the page's "## <heading>", or adds
    // the section at the end, leaving the frontmatter as stored. A page that is missing,
    // unreadable or without frontmatter is written afresh with the one section, stamped `now`.
    // Returns the normalised path; throws `KnowledgeError` as `writePage` does.
    QString upsertSection(const QString& type, const QString& path, const QString& title, const QString& heading,
                          const QString& text, bool append, Date now) const;
    // The same for several sections in order, applied to the page in memory and written once:
    // a failure leaves the page as it was. No sections and no page: nothing is written.
    QString upsertSections(const QString& type, const QString& path, const QString& title,
                           const QList<Section>& sections, bool append, Date now) const;
    // Appends "- **<action>** [<time>] — <link to the page, or the title>" to "log.md"; a log
    // that was deleted is made anew with the line alone. Never fails; a log that is a link or
    // no regular file is left as it is.
    void appendLog(QKFLogAction action, const QString& title, const std::optional<QString>& pagePath, Date now) const;
    // The ".md" page paths of the store, sorted; hidden entries, links, the top-level
    // "index.md" and "log.md" left out.
    [[nodiscard]] QStringList listPages() const;
    // Writes "index.md": the listed pages grouped by their first folder, each linked under
    // its title. Throws `KnowledgeError` when it cannot be written.
    void rebuildIndex() const;
    // The listed pages that `QKFFormat::validate` finds fault with, with their problems.
    [[nodiscard]] QList<std::pair<QString, QStringList>> lint() const;
    // The worker's or project's folder ("workers/<slug>", "projects/<slug>", "unnamed" for an
    // empty slug), made when missing. Throws `KnowledgeError` when it cannot be made.
    [[nodiscard]] QString workerFolder(const QString& name) const;
    [[nodiscard]] QString projectFolder(const QString& name) const;

    // Tests only: called with the page's file name once its temporary file is written and
    // before it is renamed over the page.
    static void setBeforeReplaceHook(std::function<void(const QString&)> hook);

private:
    explicit QKFStore(QString root) : m_root(std::move(root)) {}
    [[nodiscard]] QString folderFor(QStringView group, const QString& name) const;
    QString m_root;
};

// A file's text when it is a regular file (reached without a link in its last component and
// read without blocking) and valid UTF-8.
[[nodiscard]] std::optional<QString> readUtf8File(const QString& path);

} // namespace quillmar::knowledge
