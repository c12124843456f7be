#pragma once
// The pure pieces of finishing a worker: the commit-and-push script run in its container, the
// outcome its result marker names, and the status line's sentences.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::runtime {

// What became of the worker's changes. The first three let finishing go on.
enum class FinishPushOutcome { pushed, nothing, notRepo, committedNoRemote, failed };

namespace finish {

// The user-defaults key of the committer address the script writes into a repository that
// has none, and its value when unset.
inline constexpr QStringView kCommitterEmailKey = u"companion.finishCommitterEmail";
inline constexpr QStringView kDefaultCommitterEmail = u"worker@quillmar.invalid";
// How long the script may run.
inline constexpr double kPushLimitSeconds = 180;

// The script, with the committer address quoted into it. Agent configuration the companion
// wrote into the folder (it holds the worker's gateway token) is never committed.
[[nodiscard]] QString commitAndPushScript(const QString& committerEmail);
// The first marker the output holds, in the script's order; `failed` for none.
[[nodiscard]] FinishPushOutcome outcomeOf(const QString& output);
// "Finished “<name>” — changes pushed to its repo." or "Finished “<name>”."
[[nodiscard]] QString finishedSentence(const QString& name, FinishPushOutcome outcome);
// The line of a worker left in place because its changes could not be pushed.
[[nodiscard]] QString keptSentence(const QString& name);

} // namespace finish
} // namespace quillmar::runtime
