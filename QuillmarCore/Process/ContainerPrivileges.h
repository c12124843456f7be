#pragma once
// What every container this program or a supervisor of it makes may hold, whatever the engine's
// own defaults: all capabilities dropped, then only the few its entry and the agents in it need
// added back, each for the reason given here, and no way to gain any other (no-new-privileges:
// a setuid or file-capability program, a `ping` or a `su`, starts with what its caller held).
// No raw or packet socket (NET_RAW), no change to the box's routes or rules (NET_ADMIN), no
// device nodes, no chroot, no audit writes. Docker and Podman spell the flags alike.
//
// What the entries need. Tried under Podman 4.3 as root with a containers.conf that sets no
// default_capabilities: a box's gated entry, its network rules (set from outside the box with
// nsenter, which needs nothing inside it), a terminal's shell, the document renderer and the
// supervisor's program with the workers it starts through its engine all run holding only the
// capabilities below, and so do a build's RUN steps. The agent shim, node and the
// agents run as the box's root and write only what root owns (their mounts and caches). What
// does need more is Debian's apt-get and dpkg, run by a recipe's install step in a box and by
// image builds' RUN steps: the list below is theirs, after what apt-get and dpkg do as root (no
// Debian image to try them in is made by the tests).

#include <QString>
#include <QStringList>

namespace quillmar::process::container_privileges {

struct KeptCapability {
    const char* name;
    const char* reason;
};

// The one list of capabilities a container keeps.
inline constexpr KeptCapability kKeptCapabilities[] = {
    {"CHOWN", "dpkg gives the files it unpacks their owners, and apt-get hands its download folder to _apt"},
    {"DAC_OVERRIDE", "apt-get, as root, reads and cleans its download folder, which belongs to _apt alone"},
    {"FOWNER", "dpkg and tar set the modes and times of files they unpack that root does not own"},
    {"FSETID", "dpkg keeps the setuid and setgid bits of the programs it installs"},
    {"SETUID", "apt-get drops to the _apt user to download, and maintainer scripts run as their users"},
    {"SETGID", "the same drop, to _apt's group, with its supplementary groups set"},
};

// "--cap-drop ALL", one "--cap-add NAME" per kept capability, and
// "--security-opt no-new-privileges": what a run or a create passes.
[[nodiscard]] inline QStringList runFlags()
{
    QStringList flags{QStringLiteral("--cap-drop"), QStringLiteral("ALL")};
    for (const KeptCapability& kept : kKeptCapabilities)
        flags << QStringLiteral("--cap-add") << QString::fromLatin1(kept.name);
    flags << QStringLiteral("--security-opt") << QStringLiteral("no-new-privileges");
    return flags;
}

// The same for a Podman image build, whose RUN steps take the build's capabilities; its builder
// refuses no-new-privileges ("not supported"), so a build's steps go without it.
[[nodiscard]] inline QStringList buildFlags()
{
    QStringList flags = runFlags();
    flags.removeLast();
    flags.removeLast();
    return flags;
}

} // namespace quillmar::process::container_privileges
