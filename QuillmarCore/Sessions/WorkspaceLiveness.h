#pragma once
// The set arithmetic by which the runtime decides which container or terminal names are still in use.

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar {
struct Worker;
}

namespace quillmar::sessions::WorkspaceLiveness {

// The container names of the workers that are not finished, split by `isLive`: first the
// names of those it answers yes for, then the others. Finished workers are left out of both.
[[nodiscard]] std::pair<QSet<QString>, QSet<QString>> partition(const QList<Worker>& workers,
                                                                const std::function<bool(const Worker&)>& isLive);

// Every name a container of a known worker could carry: for each worker, finished or not,
// its container name, the container-safe form of that, and the container-safe form of its
// name.
[[nodiscard]] QSet<QString> ownedNames(const QList<Worker>& workers);

// The holders whose boxes or terminals are still present: with `observed`, the `candidates`
// found in `observed` or `alsoObserved`; without it, every candidate. `alwaysLive` is added
// either way.
[[nodiscard]] QSet<QString> liveNames(const QSet<QString>& candidates, const QSet<QString>& alwaysLive,
                                      const std::optional<QSet<QString>>& observed, const QSet<QString>& alsoObserved);

// The names of `listing` in neither `owned` nor `protected`; nothing when `owned` is not
// known, so unknown ownership never leads to a removal or a verdict.
[[nodiscard]] QSet<QString> orphans(const QSet<QString>& listing, const std::optional<QSet<QString>>& owned,
                                    const QSet<QString>& protectedNames);

} // namespace quillmar::sessions::WorkspaceLiveness
