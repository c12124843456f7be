#pragma once
// Finds Peekaboo, the outside screen-control program through which an agent sees and
// operates this computer's own screen, and tells whether it is ready for computer use:
// installed, and holding every permission Peekaboo itself reports as required.
//
// No state: every call looks again. Programs run through the command runner with a time-out
// (the `which` lookup and the permission report), so no caller's thread ever blocks and a
// program that hangs ends at its bound. Nothing here throws.

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <optional>

namespace quillmar::computeruse::PeekabooHost {

// Bound on the `which` lookup, and on the permission report.
inline constexpr double lookupTimeout = 5.0;
inline constexpr double reportTimeout = 10.0;

struct Permission {
    // As Peekaboo reports it, never empty.
    QString name;
    bool isRequired = true;
    bool isGranted = false;
    std::optional<QString> grantInstructions;

    QUILLMAR_RECORD_FIELDS(Permission, name, isRequired, isGranted, grantInstructions)
};

struct Readiness {
    enum class Kind {
        // Installed, but at least one required permission is not granted.
        missingPermissions,
        notInstalled,
        ready,
        // Installed, but no usable permission report came back.
        unreadable,
    };

    Kind kind = Kind::unreadable;
    // For `missingPermissions`: exactly those, in Peekaboo's order.
    QList<Permission> missing;

    [[nodiscard]] static Readiness missingPermissions(QList<Permission> missing);
    [[nodiscard]] static Readiness notInstalled();
    [[nodiscard]] static Readiness ready();
    [[nodiscard]] static Readiness unreadable();

    // The text shown to the user.
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool isReady() const { return kind == Kind::ready; }

    QUILLMAR_RECORD_FIELDS(Readiness, kind, missing)
};

// What a program gave back: its exit status and everything it wrote to standard output.
struct RunOutput {
    qint32 exitStatus = 0;
    QByteArray output;

    QUILLMAR_RECORD_FIELDS(RunOutput, exitStatus, output)
};

// Runs a program (absolute path, arguments); none when it could not be launched. Must be
// callable from any thread.
using Runner = std::function<QCoro::Task<std::optional<RunOutput>>(QString executable, QStringList arguments)>;

// A runner over `commands` that gives each program `timeout` seconds; a program that could
// not be started gives none. The built-in runner is this over the live command runner with
// `reportTimeout`.
[[nodiscard]] Runner commandRunner(process::CommandRunner commands, double timeout);

// Where Peekaboo is looked for, after the search path: "/usr/local/bin/peekaboo", then
// "<HOME>/.local/bin/peekaboo" when HOME is set.
struct Places {
    // The runner of the `which` lookup.
    process::CommandRunner commands = process::CommandRunner::live();
    QStringList fixed{QStringLiteral("/usr/local/bin/peekaboo")};
    std::optional<QString> home;

    // The standard places, with HOME from this process's environment.
    [[nodiscard]] static Places standard();
};

// The path `which` prints for `program` ("/usr/bin/env which <program>"), trimmed; none when
// it fails, times out or prints nothing.
[[nodiscard]] QCoro::Task<std::optional<QString>> whichPath(QString program,
                                                            process::CommandRunner commands = process::CommandRunner::live());

// The first candidate at which an executable file exists: the search path's "peekaboo",
// then the places in order.
[[nodiscard]] QCoro::Task<std::optional<QString>> locate(Places places = Places::standard());

// Locates Peekaboo and reads "peekaboo permissions --json" through `runner` (the built-in one
// when empty); the exit status is not looked at.
[[nodiscard]] QCoro::Task<Readiness> readiness(Runner runner = {}, Places places = Places::standard());

// The readiness a permission report means: `unreadable` for anything but a JSON object with
// (directly or inside "data") a "permissions" array holding at least one named entry.
[[nodiscard]] Readiness readReport(const QByteArray& report);

} // namespace quillmar::computeruse::PeekabooHost
