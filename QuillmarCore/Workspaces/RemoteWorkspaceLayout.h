#pragma once
// A case's workspace as it lies on a runtime host: the root folder the host reported, the work
// tree when it lies elsewhere (a leased folder), the shared git folder of a linked work tree,
// and which of the case's folders a worker there gets mounted. Plain value; the mounts it
// gives are decided elsewhere.

#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar::workspaces {

struct RemoteWorkspaceLayout {
    QString root;
    // The work tree when it is not root + "/work".
    std::optional<QString> workPath;
    // The repository's shared git folder when the work tree is a linked git work tree.
    std::optional<QString> gitCommonDir;
    bool hasInbox = false;
    bool hasOutbox = false;
    bool hasMemory = false;
    bool hasBrief = false;

    QUILLMAR_RECORD_FIELDS(RemoteWorkspaceLayout, root, workPath, gitCommonDir, hasInbox, hasOutbox, hasMemory, hasBrief)
};

} // namespace quillmar::workspaces
