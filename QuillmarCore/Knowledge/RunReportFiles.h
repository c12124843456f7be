#pragma once
// The files around a run-report fold, shared by every program that folds a finished run's
// reports into its solution's knowledge: which turns are status rather than work, the
// outbox's reports read as every outbox reader reads them, the text of a report's page, and
// the pruning of run pages past the newest 30. The outbox is written by agents: only its
// direct, non-hidden regular files count (read with lstat, no link followed), and a report is
// read only once its name and size make it one, at most one byte over the cap.

#include "QuillmarCore/Knowledge/RunReportFold.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::knowledge {

class RunReportFiles {
public:
    // Summaries of a worker's tool set-up and knowledge indexing: "Toolchain ready", "Some
    // tools failed to install", "Knowledge index…".
    [[nodiscard]] static bool isSetupStatus(const std::optional<QString>& summary);

    // The outbox's reports in listing order; a file read past the cap counts as one byte over
    // it, and one that is not a report or could not be read is handed on without contents.
    // None when the folder cannot be listed.
    [[nodiscard]] static std::optional<QList<RunReportFold::Candidate>> candidates(const QString& outbox);

    // The frontmatter and the one "Report" section of a report's page.
    struct PageText {
        QString description;
        QStringList tags;
        QString section;
    };
    // `caseTag` is "case:<upper-case id>" when the run belongs to a case.
    [[nodiscard]] static PageText pageText(const RunReportFold::Page& page, const QString& workerName,
                                           const QString& caseLabel, const QString& runLabel,
                                           const std::optional<QString>& caseTag);

    // Removes the run pages of "<projectFolder>/knowledge" past the newest 30 by modification
    // date (a date that cannot be read is the distant past); pages not named "run-…" stay.
    // Nothing is removed in a folder reached through a link or one that cannot be listed.
    static void pruneRunPages(const QString& projectFolder);
};

} // namespace quillmar::knowledge
