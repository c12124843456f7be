#pragma once
// A fresh cloud box without a container engine, for the tests whose box takes Docker from its
// user data. Its system is a root of this machine's own programs (real apt-get and dpkg, the
// shadow tools, busybox for the rest): a package database holding what a stock image already
// has among the packages the user data names, and one apt source, a local repository of the
// test's own (trusted as the local folder it is) holding a "docker.io" package built by dpkg-deb
// and indexed by dpkg-scanpackages.
//
// Its `cloud-init` is put first on the box's PATH. `cloud-init status --wait` reads
// $HOME/user-data with PyYAML and runs its steps in the box's system, entered in a user
// namespace of its own with the session's home bound at its path: "package_update" and
// "packages" as cloud-init's apt module runs them, then each "runcmd" line; it exits 1 at the
// first step that fails. What the steps print goes to $HOME/cloud-init-output.log, the runcmd
// lines alone to $HOME/runcmd.log. The box's /usr/bin, where apt puts the package's docker,
// comes after it on the PATH, as on a box.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::testing::EnginelessBox {

// Why no box can run here (no user namespace to give its apt a root), or nothing.
std::optional<QString> unavailable();

// Builds the box's system at `root` (made afresh) and its repository's package, whose
// /usr/bin/docker is `docker`. `login` is the box's user (root inside the box's namespace) with
// `home` as its home. Fails the test on any error.
void build(const QString& root, const QString& login, const QString& home, const QByteArray& docker);

// Writes the box's `cloud-init` to `program`.
void writeCloudInit(const QString& program, const QString& root);

} // namespace quillmar::testing::EnginelessBox
