#pragma once
// The agent programs' versions remembered across starts, so that a program unchanged since its
// last probe is not run again.
//
// An entry is keyed by what identifies the installed program: the path the search found, the
// real file it resolves to (for a Node CLI the script its launcher links to) and that file's
// size, modification time and inode, and the same of the nearest "package.json" above it
// (where a Node CLI reads its version from). Any change of these, or a file that cannot be
// read, misses, and the probe runs again. A version a probe answered is remembered, and so is
// that an unchanged program gave none (an Agent Client Protocol agent that serves its protocol
// in place of answering), so that it is not run again either; a version answered later replaces
// that.
//
// The file is JSON, written whole in one atomic replace, readable by the user alone (0600).
// It is read leniently: a malformed file, one of another format, or an entry whose key does
// not match is ignored and rewritten at the next remembered version. An entry of a program that
// gave no version has no "version" but "noVersion": true, which a reader that knows only
// versions skips as malformed.

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

namespace quillmar::adapters {

class AgentVersionCache {
public:
    // The cache kept in `path` (e.g. "<data folder>/agent-versions.json").
    explicit AgentVersionCache(QString path);

    // What is remembered of a program whose key still matches: its version, or none when it
    // gave none.
    struct Remembered {
        std::optional<QString> version;
    };
    [[nodiscard]] std::optional<Remembered> lookup(const QString& program);
    // The remembered version of the program at `program`, when its key still matches.
    [[nodiscard]] std::optional<QString> version(const QString& program);
    // Remembers `version` for the program at `program` as it is now; nothing when its key
    // cannot be read.
    void remember(const QString& program, const QString& version);
    // Remembers that the program at `program`, as it is now, gave no version; nothing when its
    // key cannot be read.
    void rememberNoVersion(const QString& program);

    // The key of the program at `program` as it is now; none when it cannot be read.
    [[nodiscard]] static std::optional<QString> keyOf(const QString& program);

    [[nodiscard]] const QString& path() const { return m_path; }

private:
    struct Entry {
        QString key;
        // Empty: the program gave no version.
        QString version;
    };
    void storeLocked(const QString& program, Entry entry);
    void loadLocked();
    [[nodiscard]] bool saveLocked() const;

    const QString m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    QMap<QString, Entry> m_entries;
};

} // namespace quillmar::adapters
