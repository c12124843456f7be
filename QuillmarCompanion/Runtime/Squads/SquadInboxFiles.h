#pragma once
// The files of a crew member's delivery: its outbox's files copied into its planner's inbox
// under the member's seat key ("squad/<role slug>[-<ordinal>]"), and that folder read back for
// the planner's reports.
//
// Both folders are written by agents, so nothing in them is trusted: the way down to the
// member's folder is walked one name at a time without following a link (a "squad" that is a
// link fails the delivery), only regular files are copied, each streamed in pieces so that
// its size does not matter, the destination name taken afresh (a link planted there is never
// written through), and "HANDOFF.md" is read only as a regular file of at most 256 KiB that
// decodes as UTF-8 text without a NUL. An earlier delivery is removed as a tree whose links go
// as links, their targets untouched.
//
// Blocking; the delivery runs on a worker thread, the reads may run anywhere. Nothing throws.

#include "QuillmarCore/Tasks/SquadHandoff.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime::SquadInboxFiles {

// What became of reading a member's "HANDOFF.md".
enum class HandoffRead { read, missing, notRegular, tooLarge, notText };

struct Handoff {
    tasks::SquadHandoff handoff;
    HandoffRead read = HandoffRead::missing;
};

struct Delivery {
    // Why the member's folder could not be made or its outbox not listed; none when it was.
    std::optional<QString> failure;
    // The names copied, in ascending order.
    QStringList delivered;
    // Regular files whose copy failed; none of them is named in `delivered`.
    int failedCopies = 0;
    // Read from the copy in the member's folder; empty unless a "HANDOFF.md" was delivered.
    Handoff handoff;
};

// Removes whatever stands at `inbox`/`key` (a failing removal is left as it is), makes the
// folder with any missing parent and copies into it the regular files at the top of `outbox`
// whose names do not begin with ".".
[[nodiscard]] Delivery deliver(const QString& outbox, const QString& inbox, const QString& key);
// The names of the direct entries of `inbox`/`key` that do not begin with ".", files and
// folders alike, in ascending order; empty when the folder cannot be reached or listed.
[[nodiscard]] QStringList deliveredNames(const QString& inbox, const QString& key);
// The member's "HANDOFF.md" in `inbox`/`key`.
[[nodiscard]] Handoff readHandoff(const QString& inbox, const QString& key);

} // namespace quillmar::runtime::SquadInboxFiles
