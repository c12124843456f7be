#pragma once
// The folder layout of a case's workspace: a root named after the session, with the "work",
// "inbox", "outbox", "memory" and "brief" folders under it. A plain value: building one
// touches nothing; only `createFolders` writes to the disk.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Error.h"

#include <QString>
#include <QStringList>

namespace quillmar::workspaces {

enum class WorkspaceFolderErrorCode { cannotCreate };

// A folder of the workspace could not be made; the sentence carries the file system's reason.
class WorkspaceFolderError final : public ErrorWithCode<WorkspaceFolderErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

struct SessionWorkspace {
    WorkSessionID sessionID;
    QString root;

    // Where boxes see the five folders.
    static constexpr QStringView containerWorkPath = u"/app/work";
    static constexpr QStringView containerInboxPath = u"/app/inbox";
    static constexpr QStringView containerOutboxPath = u"/app/outbox";
    static constexpr QStringView containerMemoryPath = u"/app/memory";
    static constexpr QStringView containerBriefPath = u"/app/brief";

    // The workspace of the session under `base` + "Quillmar/Workspaces", named by the
    // session's upper-case UUID text.
    [[nodiscard]] static SessionWorkspace make(const WorkSessionID& sessionID, const QString& base);

    [[nodiscard]] QString workFolder() const { return root + u"/work"; }
    [[nodiscard]] QString inboxFolder() const { return root + u"/inbox"; }
    [[nodiscard]] QString outboxFolder() const { return root + u"/outbox"; }
    [[nodiscard]] QString memoryFolder() const { return root + u"/memory"; }
    [[nodiscard]] QString briefFolder() const { return root + u"/brief"; }

    // Makes the work, inbox, outbox, memory and brief folders in that order, each with its
    // parents; folders that exist are no failure. The first failure stops and is thrown as
    // `WorkspaceFolderError`; the folders made before it stay.
    void createFolders() const;

    // "host:container" for the work, inbox and outbox folders, in that order, read-write.
    // Memory and brief are mounted read-only by whoever stages them.
    [[nodiscard]] QStringList containerBinds() const;

    // Whether anything is at the work folder's path: a folder, a file, or a link that leads to
    // one of them.
    [[nodiscard]] bool workFolderExists() const;

    friend bool operator==(const SessionWorkspace&, const SessionWorkspace&) = default;
};

} // namespace quillmar::workspaces
