#pragma once
// A folder of QKF pages: the hidden ".qkf" folder inside the folder it is opened on, with its
// fixed subfolders. Holds only its root; every read goes to the file system. Callable from any
// thread; two stores on one folder see the same pages.

#include "models/Foundation/Error.h"

#include <QString>

#include <optional>

namespace quillmar::knowledge {

enum class KnowledgeErrorCode { cannotCreate };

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

private:
    explicit QKFStore(QString root) : m_root(std::move(root)) {}
    QString m_root;
};

// A file's text when it reads and is valid UTF-8.
[[nodiscard]] std::optional<QString> readUtf8File(const QString& path);

} // namespace quillmar::knowledge
