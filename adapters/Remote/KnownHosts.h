#pragma once
// The project's own known-hosts file for cloud boxes, apart from the user's ~/.ssh/known_hosts:
// ssh records a new box's host key there on first contact and refuses a different key for a
// kept address afterwards. A provider hands a deleted box's address to the next box it makes,
// so before the first contact with a new box the line an earlier box left for that address is
// removed from this file (never from the user's own). Lines are written unhashed (the ssh
// options say so), so the address is matched as it stands. Main thread; synchronous file work.

#include <QString>

namespace quillmar::remote::KnownHosts {

// "cloud_known_hosts" in the companion's Application Support folder (created on demand); empty when there is no such folder or the path cannot be named to ssh safely.
[[nodiscard]] QString cloudBoxFile();

// How the file names the address: the host alone on port 22, "[host]:port" on any other.
[[nodiscard]] QString entryName(const QString& host, int port);

// Removes every line of the file naming the address (in its comma-separated name list) and
// answers how many went; comments, hashed lines and other addresses stay. A missing file is
// nothing to remove; a file that cannot be rewritten is left as it was (answering 0).
int forget(const QString& file, const QString& host, int port);

} // namespace quillmar::remote::KnownHosts
