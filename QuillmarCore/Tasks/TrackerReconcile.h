#pragma once
// The pure rules of tracker synchronisation: which repositories and issue numbers a case's
// tasks track (what has to be fetched), and the changes that bring the tracked tasks in line
// with the issues that came back (an issue renamed, closed or reopened). No state, no input or
// output; the manager applies the changes.
//
// A task tracks an issue through its "trackerRef" metadata, read here by `parseKey`, which
// takes only what the git host can answer for: a repository slug of the host's name
// characters and a positive issue number, or an issue or pull-request address on the host.
// The slug goes into request paths, so nothing else gets through.

#include "QuillmarCore/Tasks/TrackerChange.h"
#include "QuillmarCore/Tasks/TrackerIssue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {
struct TrackerReference;
struct WorkTask;
} // namespace quillmar

namespace quillmar::tasks::TrackerReconcile {

// The most characters of an issue title a task name takes.
inline constexpr qsizetype nameLimit = 200;

// "owner/repo#12", or https://github.com/owner/repo/issues/12 (or …/pull/12, further path
// pieces allowed); the slug keeps its letter case. None for anything else.
[[nodiscard]] std::optional<TrackerReference> parseKey(const QString& text);
// The task's "trackerRef" read by `parseKey`.
[[nodiscard]] std::optional<TrackerReference> trackerReference(const WorkTask& task);
// The task's reference as "owner/repo#12".
[[nodiscard]] std::optional<QString> trackerKey(const WorkTask& task);

// The repository slugs the tasks track, each once (case-sensitive), sorted ascending.
[[nodiscard]] QStringList trackedRepositories(const QList<WorkTask>& tasks);
// The issue numbers the tasks track in that repository (case-sensitive), each once, ascending.
[[nodiscard]] QList<qint64> trackedIssueNumbers(const QList<WorkTask>& tasks, const QString& repository);
// One change per tracked task whose issue came back renamed, or closed or reopened against the
// task's status, in task order. Of two issues with one ref the later decides.
[[nodiscard]] QList<TrackerChange> reconcile(const QList<WorkTask>& tasks, const QList<TrackerIssue>& issues);

// An issue title as a task name may take it: without control characters other than line
// breaks (a title must not carry terminal escapes into views and logs), trimmed of white
// space and line breaks.
[[nodiscard]] QString cleanedTitle(const QString& title);

} // namespace quillmar::tasks::TrackerReconcile
