#pragma once
// What a move's preflight saw in a case's workspace folder on the machine the case leaves:
// which control manifests the inbox holds, the top-level names of the inbox and the outbox,
// whether the staged memory and the brief are there, and whether the work folder is a git
// repository or holds anything worth carrying. Plain value; gathering it is the preflight's.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar {

struct WorkspaceFacts {
    // "inbox/_session.json", "inbox/_plan.json" and "inbox/_contract.json" exist.
    bool hasSessionManifest = false;
    bool hasPlanManifest = false;
    bool hasContractManifest = false;
    // The inbox's and the outbox's entries, as names relative to their folder (the preflight
    // gives the top-level names, sorted, hidden names left out).
    QList<QString> inboxFiles;
    QList<QString> outboxFiles;
    // "memory/MEMORY.md" exists.
    bool hasStagedMemory = false;
    // "brief/AGENTS.md" exists.
    bool hasBrief = false;
    // The work folder holds a ".git" entry.
    bool workTreeIsGitRepo = false;
    // The work folder holds an entry that is neither ".git" nor a rebuildable name.
    bool workTreeHasDurableFiles = false;

    // The folders that never travel with a case and are rebuilt where it lands, in this
    // order; the preflight and the materialization plan share the one list.
    [[nodiscard]] static const QStringList& rebuildableNames();

    QUILLMAR_RECORD_FIELDS(WorkspaceFacts, hasSessionManifest, hasPlanManifest, hasContractManifest, inboxFiles,
                           outboxFiles, hasStagedMemory, hasBrief, workTreeIsGitRepo, workTreeHasDurableFiles)
};

} // namespace quillmar
