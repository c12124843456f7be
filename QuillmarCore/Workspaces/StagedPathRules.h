#pragma once
// Paths that a worker or the phone names, checked against the folder they must stay in.
//
// `confine` and `resolveInboxPath` answer with a path; `openConfined` is the one way such a
// file is opened: links resolved, a regular file inside the resolved folder, opened without
// following a link, and the opened file checked again, so a link a worker plants (or swaps in
// after the check) never leads a read out of the folder.
//
// Pure path work and file-system reads on the calling thread; no state.

#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace quillmar::workspaces {

class StagedPathRules {
public:
    // The prefixes under which a worker sees its inbox, tried in this order.
    static constexpr QStringView inboxPrefixes[] = {u"/app/inbox/", u"app/inbox/", u"./inbox/", u"/inbox/",
                                                    u"inbox/"};

    // The path with its symbolic links resolved, returned only when it lies below
    // `resolvedFolder` (a folder path whose own links are resolved already). A path whose end
    // does not exist yet is resolved as far as it exists; one that climbs ("..") out of the
    // part that does not exist is refused.
    [[nodiscard]] static std::optional<QString> confine(const QString& path, const QString& resolvedFolder);

    // The inbox file a worker or the phone names: white space trimmed, the first matching
    // prefix of `inboxPrefixes` removed; nothing when the rest is empty or absolute or when the
    // standardised result leaves the standardised inbox. Lexical only.
    [[nodiscard]] static std::optional<QString> resolveInboxPath(const QString& path, const QString& inbox);

    // A file opened for reading by `openConfined`, with the size it had when opened.
    struct ConfinedFile {
        std::unique_ptr<QFile> file;
        QString resolvedPath;
        qint64 size = 0;
    };
    enum class OpenFailure { notInside, notRegularFile, tooLarge, unreadable };

    // Opens `path` when it is, after resolving links, a regular file inside `folder` (whose
    // own links are resolved here) of at most `largest` bytes. `notInside` covers a missing
    // file and a folder that does not exist. The failures are tested in the order listed.
    [[nodiscard]] static std::variant<ConfinedFile, OpenFailure>
    openConfined(const QString& path, const QString& folder, std::optional<qint64> largest = std::nullopt);
};

} // namespace quillmar::workspaces
