#pragma once
// The folder layout of a case's workspace: a root named after the session, with the "work",
// "inbox", "outbox", "memory" and "brief" folders under it. Plain value; nothing is created.

#include "models/Coding/TypedID.h"

#include <QString>

namespace quillmar::workspaces {

struct SessionWorkspace {
    WorkSessionID sessionID;
    QString root;

    // The workspace of the session under `base` + "Quillmar/Workspaces", named by the
    // session's upper-case UUID text.
    [[nodiscard]] static SessionWorkspace make(const WorkSessionID& sessionID, const QString& base);

    [[nodiscard]] QString workFolder() const { return root + u"/work"; }
    [[nodiscard]] QString inboxFolder() const { return root + u"/inbox"; }
    [[nodiscard]] QString outboxFolder() const { return root + u"/outbox"; }
    [[nodiscard]] QString memoryFolder() const { return root + u"/memory"; }
    [[nodiscard]] QString briefFolder() const { return root + u"/brief"; }
};

} // namespace quillmar::workspaces
