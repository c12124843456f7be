#pragma once
// A folder of QKF pages: the hidden ".qkf" folder inside the folder it is opened on, with its
// fixed subfolders. Holds only its root; every read goes to the file system. Callable from any
// thread; two stores on one folder see the same pages.

#include "models/Foundation/Error.h"

#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar::knowledge {

enum class KnowledgeErrorCode { cannotCreate, cannotWrite };

// What a line of the store's log records.
enum class QKFLogAction { creation, update, deprecation };

class KnowledgeError : public ErrorWithCode<KnowledgeErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class QKFStore {
public:
    // Opens the store of `parent`, creating ".qkf" and its folders, ".linkignore" and the log
    // when missing; existing pages are left alone. Throws `KnowledgeError` when a folder cannot
    // be created.
    [[nodiscard]] static QKFStore open(const QString& parent);

    [[nodiscard]] const QString& root() const { return m_root; }

    // Blanks and tabs trimmed, leading "/" and then "./" removed, ".md" added when missing.
    [[nodiscard]] static QString normalizedPagePath(const QString& path);
    // The page's text read as UTF-8; none when it is missing, unreadable or not UTF-8.
    [[nodiscard]] std::optional<QString> readPage(const QString& path) const;
    // True when the page (its path normalised) is there.
    [[nodiscard]] bool pageExists(const QString& path) const;
    // The path-safe form of a name (`QKFFormat::slug`).
    [[nodiscard]] static QString slug(const QString& text);

    // One heading and its text.
    using Section = std::pair<QString, QString>;
    // Writes the page: the frontmatter (type, title, description, timestamp, tags; the other
    // fields of a page already there kept), then each section under a "## " heading, as UTF-8,
    // its folder made first. Returns the normalised path. Throws `KnowledgeError` when the
    // folder or the file cannot be written; nothing is written through a link.
    QString writePage(const QString& type, const QString& path, const QString& title, const QString& description,
                      const QStringList& tags, Date timestamp, const QList<Section>& sections) const;
    // One line in "log.md": the action, the time and the page (or the title alone). A log
    // that cannot be written is left as it is.
    void appendLog(QKFLogAction action, const QString& title, const std::optional<QString>& pagePath, Date now) const;

private:
    explicit QKFStore(QString root) : m_root(std::move(root)) {}
    QString m_root;
};

// A file's text when it reads and is valid UTF-8.
[[nodiscard]] std::optional<QString> readUtf8File(const QString& path);

} // namespace quillmar::knowledge
