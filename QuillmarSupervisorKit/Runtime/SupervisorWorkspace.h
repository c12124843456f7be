#pragma once
// The supervisor's workspace root: the folder that holds its session store, its state and
// the files its peers and grants are kept in, readable by this user alone. It is made 0700
// when missing (its parents as usual); one that is a symbolic link, no folder, another user's
// or, when it was there already, open to others (a shared folder such as /tmp among them) is
// refused. The files the supervisor creates there first are created 0600.

#include <QString>

#include <functional>

namespace quillmar::supervisor::workspace {

using Log = std::function<void(const QString& line)>;

// Makes or checks the root at `path`. Throws `SupervisorConfiguration::ConfigError`
// (unsafeWorkspaceRoot) for a root that is no folder of this user's own, and `Error` with
// the system's reason when it cannot be made.
void prepareRoot(const QString& path, const Log& log);

// Creates the file empty and 0600 when missing, never through a link; takes group and other
// access from one of this user's that has them.
void makePrivateFile(const QString& path);

} // namespace quillmar::supervisor::workspace
