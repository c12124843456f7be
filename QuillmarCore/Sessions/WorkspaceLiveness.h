#pragma once
// The set arithmetic by which the runtime decides which container names are still in use.

#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::sessions::WorkspaceLiveness {

// The names of `listing` in neither `owned` nor `protected`; nothing when `owned` is not
// known, so unknown ownership never leads to a removal or a verdict.
[[nodiscard]] QSet<QString> orphans(const QSet<QString>& listing, const std::optional<QSet<QString>>& owned,
                                    const QSet<QString>& protectedNames);

} // namespace quillmar::sessions::WorkspaceLiveness
