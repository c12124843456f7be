#pragma once
// Expands a leading tilde in a key or file path, so paths written as the user types them
// (such as a host's identity file) reach ssh and scp as absolute paths.

#include <QString>

namespace quillmar::SSHKeyPath {

// "~" and "~/rest" against `home` (one trailing "/" of `home` dropped); "~name/rest" through
// the user database; any other path unchanged.
[[nodiscard]] QString expandWithHome(const QString& path, const QString& home);
// The same against the current user's home folder.
[[nodiscard]] QString expand(const QString& path);

} // namespace quillmar::SSHKeyPath
