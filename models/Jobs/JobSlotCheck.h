#pragma once
// Before a task runs a job: which required inputs the task cannot supply (no fitting
// attached file, a connector that is not connected). A non-empty answer keeps the task from
// starting and names the unmet slots.

#include "models/Jobs/JobContract.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

class JobSlotCheck {
public:
    JobSlotCheck() = delete;

    struct Unmet {
        QString slotID;
        QString label;
        // Always `file` or `connector`.
        JobContract::SlotKind kind = JobContract::SlotKind::file;
        friend bool operator==(const Unmet&, const Unmet&) = default;
    };

    // The required inputs that `files` (the task's attachments, paths or names) and the
    // connected connectors leave unmet, in input order. Without a set of connected
    // connectors, connector slots are not examined.
    [[nodiscard]] static QList<Unmet> unmet(const JobContract& contract, const QStringList& files,
                                            const std::optional<QSet<QString>>& connectedConnectors);

    // The lower-cased text after the last dot of the last path component; empty without one.
    [[nodiscard]] static QString fileExtension(const QString& path);
};

} // namespace quillmar
