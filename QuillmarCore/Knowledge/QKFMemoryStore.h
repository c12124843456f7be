#pragma once
// The memory notebooks of a page store: each notebook is the "Memory" section of one page,
// "knowledge/memory/<slug of its storage key>.md", with a revision (the SHA-256 of its text)
// that lets a writer store a new text only when nobody changed it since it was read.
//
// Pages are read and written only through the store's own calls, which reach them without
// following a link and replace them through a temporary file renamed over them. Holds the
// store and nothing else; calls are synchronous, so `writeIfUnchanged` compares and writes
// with nothing in between within this process (not against other processes).

#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Foundation/Date.h"

#include <QString>

namespace quillmar::knowledge {

class QKFMemoryStore {
public:
    struct Head {
        // The notebook text; empty when there is none.
        QString body;
        // 64 lower-case hexadecimal digits: the SHA-256 of the body's UTF-8 bytes.
        QString revision;

        friend bool operator==(const Head&, const Head&) = default;
    };

    explicit QKFMemoryStore(QKFStore store) : m_store(std::move(store)) {}

    [[nodiscard]] const QKFStore& store() const { return m_store; }

    // "knowledge/memory/" + the key's slug ("default" for an empty slug) + ".md".
    [[nodiscard]] static QString pagePath(const QString& storageKey);
    // The notebook's text, trimmed; empty when the page is missing, unreadable, not UTF-8
    // or has no "Memory" section.
    [[nodiscard]] QString read(const QString& storageKey) const;
    [[nodiscard]] static QString revision(const QString& text);
    [[nodiscard]] Head readWithRevision(const QString& storageKey) const;
    // `MemoryNotebook::contextText` of the notebook.
    [[nodiscard]] QString readClipped(const QString& storageKey) const;
    // Replaces the page with the trimmed text as its "Memory" section, stamped `now`, its
    // extra frontmatter fields kept; no log line, no index. Returns the normalised page path;
    // throws `KnowledgeError` when it cannot be written.
    QString write(const QString& storageKey, const QString& text, Date now) const;
    // Writes only when the stored notebook's revision is `expectedRevision`: false, and nothing
    // written, when it is not. Throws as `write` does.
    bool writeIfUnchanged(const QString& storageKey, const QString& text, const QString& expectedRevision,
                          Date now) const;

private:
    QKFStore m_store;
};

} // namespace quillmar::knowledge
