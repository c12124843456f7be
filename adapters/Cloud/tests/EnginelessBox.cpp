/*
 * Lays out a small Debian-like system on disk and the script that acts as its `cloud-init`.
 * build() creates the root, then packs a docker.io package beside it and indexes it in the root's
 * /srv/packages, where the sources.list it wrote points apt. writeCloudInit() puts the path of a
 * root into the script, so it must be given the root that build() was given. The two share nothing
 * but the file system. Failures in the helpers are fatal test failures, which end just the helper,
 * so build() asks for them before it goes on to a step that depends on them.
 */
#include "adapters/Cloud/tests/EnginelessBox.h"

#include "adapters/Sandbox/tests/RootFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quillmar::testing::EnginelessBox {

namespace {

// "@ROOT@" stands for the box's root, in hexadecimal.
constexpr char kCloudInit[] = R"py(#!/usr/bin/python3
import os, shlex, subprocess, sys, yaml
if sys.argv[1:3] != ["status", "--wait"]:
    sys.exit(2)
root = bytes.fromhex("@ROOT@").decode()
home = os.environ["HOME"]
with open(os.path.join(home, "user-data")) as f:
    data = yaml.safe_load(f)
output = open(os.path.join(home, "cloud-init-output.log"), "a")
def in_box(command):
    output.write("$ " + command + "\n")
    output.flush()
    entry = 'mount --bind "$1" "$2$1" && exec chroot "$2" /bin/sh -c "$3"'
    return subprocess.call(["unshare", "--user", "--map-root-user", "--mount", "--fork", "sh", "-c", entry, "sh",
                            home, root, command],
                           env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
                                "DEBIAN_FRONTEND": "noninteractive"},
                           stdout=output, stderr=subprocess.STDOUT) == 0
apt = "apt-get --option=Dpkg::Options::=--force-confold --option=Dpkg::options::=--force-unsafe-io --assume-yes --quiet "
if data.get("package_update") and not in_box(apt + "update"):
    sys.exit(1)
packages = data.get("packages", [])
if packages and not in_box(apt + "install " + " ".join(shlex.quote(p) for p in packages)):
    sys.exit(1)
with open(os.path.join(home, "runcmd.log"), "w") as log:
    for command in data.get("runcmd", []):
        command = command if isinstance(command, str) else shlex.join(command)
        log.write(command + "\n")
        log.flush()
        if not in_box(command):
            sys.exit(1)
)py";

// What a stock image has installed among the packages the user data names, as dpkg records it.
constexpr char kStockPackages[] = R"(Package: ca-certificates
Status: install ok installed
Maintainer: Box <box@example.invalid>
Architecture: all
Version: 20230311
Description: already on the image

Package: curl
Status: install ok installed
Maintainer: Box <box@example.invalid>
Architecture: all
Version: 7.88.1-10
Description: already on the image

Package: git
Status: install ok installed
Maintainer: Box <box@example.invalid>
Architecture: all
Version: 1:2.39.2-1.1
Description: already on the image

)";

// Returns nothing because ASSERT_ macros need a void function; callers learn of a failure from
// HasFatalFailure(). The folder must exist already, as QFile does not create it.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes the bytes, so a program started next sees the whole file. Linux also refuses
    // to execute a file that is still open for writing.
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                            | QFile::ReadOther | QFile::ExeOther);
}

// Runs `program` in `folder`, its output to `output` when one is named; fails the test unless
// it exits 0.
void runIn(const QString& folder, const QString& program, const QStringList& arguments, const QString& output = {})
{
    QProcess run;
    run.setWorkingDirectory(folder);
    // dpkg-scanpackages prints its index to standard output, and this is how it becomes a file.
    // Without a name the output stays in the process object.
    if (!output.isEmpty())
        run.setStandardOutputFile(output);
    run.start(program, arguments);
    // Also false when the program could not be started, so a missing tool fails here and not after
    // a minute.
    ASSERT_TRUE(run.waitForFinished(60000)) << program.toStdString();
    // Checked before the exit code, which means nothing after a crash.
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << program.toStdString();
    ASSERT_EQ(run.exitCode(), 0) << program.toStdString() << ": " << run.readAllStandardError().toStdString();
}

} // namespace

std::optional<QString> unavailable()
{
    // Tries `true` in the same kind of namespace as the script enters. The result is not 0 either
    // when `unshare` is missing or crashes, so those cases count as unavailable too.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                                       QStringLiteral("--mount"), QStringLiteral("true")})
        != 0)
        return QStringLiteral("no user namespace of its own here, so the box's apt has no root to run as");
    return std::nullopt;
}

void build(const QString& root, const QString& login, const QString& home, const QByteArray& docker)
{
    // Both accounts have user and group id 0, so `login` is a second name for root with a home of
    // its own. Passing both values to one arg() call fills them in one pass, so a "%2" inside the
    // login would not be replaced.
    const QString passwd = QStringLiteral("root:x:0:0:root:/root:/bin/sh\n%1:x:0:0::%2:/bin/sh\n").arg(login, home);
    sandboxtest::buildRootFileSystem(
        root, {.applets = {QStringLiteral("sh"), QStringLiteral("rm"), QStringLiteral("mkdir"), QStringLiteral("cut"),
                           QStringLiteral("cat"), QStringLiteral("diff"), QStringLiteral("start-stop-daemon")},
               .programs = {QStringLiteral("/usr/bin/apt-get"), QStringLiteral("/usr/lib/apt/methods/file"),
                            QStringLiteral("/usr/lib/apt/methods/copy"), QStringLiteral("/usr/lib/apt/methods/store"),
                            QStringLiteral("/usr/bin/dpkg"), QStringLiteral("/usr/bin/dpkg-deb"),
                            QStringLiteral("/usr/bin/dpkg-split"), QStringLiteral("/usr/bin/tar"),
                            QStringLiteral("/usr/sbin/ldconfig"), QStringLiteral("/usr/sbin/groupadd"),
                            QStringLiteral("/usr/sbin/usermod"), QStringLiteral("/usr/bin/install"),
                            QStringLiteral("/usr/bin/getent")},
               .folders = {QStringLiteral("/usr/share/dpkg")},
               .files = {{QStringLiteral("/etc/passwd"), passwd.toUtf8()},
                         {QStringLiteral("/etc/group"), QStringLiteral("root:x:0:\n%1:x:0:\n").arg(login).toUtf8()},
                         {QStringLiteral("/etc/apt/sources.list"), "deb [trusted=yes] file:/srv/packages ./\n"},
                         // The box has no pseudo-terminals and no "_apt" account.
                         {QStringLiteral("/etc/apt/apt.conf.d/90box"),
                          "Dpkg::Use-Pty \"false\";\nAPT::Sandbox::User \"root\";\n"},
                         {QStringLiteral("/var/lib/dpkg/status"), kStockPackages},
                         {QStringLiteral("/var/lib/dpkg/available"), {}}}});
    // A fatal failure in a called function returns from that function alone, so it has to be
    // looked for here.
    if (::testing::Test::HasFatalFailure())
        return;
    for (const char* folder : {"/etc/apt/preferences.d", "/var/lib/apt/lists/partial", "/var/cache/apt/archives/partial",
                               "/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/log", "/root", "/srv/packages"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1String(folder)));
    // The script binds the session's home at root + home, and a bind mount needs its target folder
    // to exist. `home` must start with "/" for the two strings to join into a path.
    ASSERT_TRUE(QDir().mkpath(root + home));

    // The package, built beside the box.
    const QString package = QFileInfo(root).absolutePath() + QStringLiteral("/docker.io-package");
    // Clears what an earlier build left, or its files would be packed as well. The result is
    // ignored because there may be nothing to remove.
    QDir(package).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/DEBIAN")) && QDir().mkpath(package + QStringLiteral("/usr/bin")));
    // The version is repeated by hand in the .deb file name below. "Architecture: all" lets the
    // package install whatever the machine's processor is.
    writeFile(package + QStringLiteral("/DEBIAN/control"),
              "Package: docker.io\nVersion: 24.0.7-0box1\nArchitecture: all\nMaintainer: Box <box@example.invalid>\n"
              "Description: the test's docker\n");
    writeFile(package + QStringLiteral("/usr/bin/docker"), docker, true);
    if (::testing::Test::HasFatalFailure())
        return;
    const QString packages = root + QStringLiteral("/srv/packages");
    // --root-owner-group records the files as root's. The namespace maps a single id, so dpkg
    // inside it could not hand a file to the id of whoever runs the tests.
    runIn(packages, QStringLiteral("dpkg-deb"),
          {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), package,
           QStringLiteral("docker.io_24.0.7-0box1_all.deb")});
    if (::testing::Test::HasFatalFailure())
        return;
    // Runs after the .deb exists, since it indexes what it finds. Scanning "." from inside the
    // repository gives file names relative to it, matching the "./" in sources.list. /dev/null
    // serves as an empty override file.
    runIn(packages, QStringLiteral("dpkg-scanpackages"), {QStringLiteral("."), QStringLiteral("/dev/null")},
          packages + QStringLiteral("/Packages"));
}

void writeCloudInit(const QString& program, const QString& root)
{
    // Hexadecimal holds no quote, backslash or non-ASCII byte, so no path can break the Python
    // string it lands in: "/tmp" becomes 2f746d70, and the script decodes it back.
    writeFile(program, QByteArray(kCloudInit).replace("@ROOT@", root.toUtf8().toHex()), true);
}

} // namespace quillmar::testing::EnginelessBox
