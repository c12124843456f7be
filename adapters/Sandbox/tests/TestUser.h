#pragma once
// A user of this computer who is not root, for the box tests that run an engine as users run it
// (rootless Podman): made when missing, with subordinate id ranges of its own, and a run of this
// very test program's cases as that user. CI runs as root, so the test running as root makes
// the user and runs its cases again as it, each in a mount namespace of its own.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace quillmar::sandboxtest {

struct TestUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The tests' user, made when missing (a system account with no home, no login shell, and the
// subordinate ids rootless Podman maps its boxes to). None, with the reason in `whyNot`, where
// it cannot be made (not root, no useradd or no newuidmap). Put in `group` too when one is named.
[[nodiscard]] std::optional<TestUser> ensureTestUser(QString* whyNot, const QString& group = {});

// Whether this program is the run `runTestsAsUser` started: its cases then run as the user.
[[nodiscard]] bool runningAsTestUser();

struct UserRun {
    int exitCode = -1;
    QString output;
};

// Runs this test program's cases matching `filter` as `user`: with a home, a temporary folder
// and an XDG_RUNTIME_DIR of its own (made here, removed after), in a mount namespace of its
// own where /dev/net/tun is open to it (a machine may keep that device to root alone), within
// `limitMs`, with `environment` laid over this program's. Every process still naming the run's folders afterwards (rootless Podman's pause
// process and conmon among them) is ended by id, and whatever the run's stores left is
// removed.
// `launcher`, when given, runs the program (scripts/with-keyring, say), as the user too.
[[nodiscard]] UserRun runTestsAsUser(const TestUser& user, const QString& filter, int limitMs,
                                     const QMap<QString, QString>& environment = {},
                                     const QStringList& launcher = {});

// What a caller of `runTestsAsUser` checks: the run ended with 0, and all `cases` of it ran and
// passed, none skipped.
void expectEveryCasePassed(const UserRun& run, int cases);

} // namespace quillmar::sandboxtest
