#pragma once
// Where a case leaving a box gets the git remote both machines can reach: a hosting account
// that creates (or finds again) a private repository by name. The move-origin mint is its one
// caller; the GitHub implementation lives with the cloud adapters.

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::workspaces {

class MoveOriginHost {
public:
    virtual ~MoveOriginHost() = default;

    // Creates the private repository `name` on the account, or finds the one an earlier move
    // of the same case created, and answers its full name ("login/name"). Throws the host's
    // own error (its what() is the user-facing sentence) or passes a transport error through.
    [[nodiscard]] virtual QCoro::Task<QString> createRepository(QString name) = 0;
    // The web base ("<scheme>://<authority>") its repositories are pushed to and fetched
    // from; empty for the mint's default.
    [[nodiscard]] virtual QString webBase() const { return {}; }
};

} // namespace quillmar::workspaces
