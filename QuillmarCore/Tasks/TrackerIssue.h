#pragma once
// One issue as the tracker client fetched it, for tracker synchronisation.

#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar::tasks {

struct TrackerIssue {
    // The issue's tracker key: "owner/repo#12".
    QString ref;
    // As the tracker reports it, untrimmed.
    QString title;
    bool isClosed = false;
    // Why the issue is in its state; only "not_planned" and "duplicate" mean anything here.
    std::optional<QString> stateReason;

    QUILLMAR_RECORD_FIELDS(TrackerIssue, ref, title, isClosed, stateReason)
};

} // namespace quillmar::tasks
