#pragma once
// The two lists the supervisor reads from its workspace root at every start: the peers
// introduced after its birth ("introduced-peers.json") and the worker grants added since
// ("added-grants.json"), each a JSON array of records. A missing file is an empty list. A file
// that does not read whole is read record by record, a bad record costing only itself, and
// the first such file is copied aside ("<name>.unreadable") with one log line, so a later
// write of the list loses nothing that could still be mended by hand.

#include "protocol/Supervisor/SupervisorIdentity.h"

#include <QList>
#include <QString>

#include <functional>

namespace quillmar::supervisor::startfiles {

inline constexpr QStringView kIntroducedPeers = u"introduced-peers.json";
inline constexpr QStringView kAddedGrants = u"added-grants.json";

using Log = std::function<void(const QString& line)>;

// Copies a file that does not decode to `aside`, owner-only, unless a copy is there already;
// whether one is.
[[nodiscard]] bool keepAside(const QString& path, const QString& aside);

[[nodiscard]] QList<SupervisorPeer> introducedPeers(const QString& root, const Log& log);
[[nodiscard]] QList<SupervisorWorkerGrant> addedGrants(const QString& root, const Log& log);

} // namespace quillmar::supervisor::startfiles
