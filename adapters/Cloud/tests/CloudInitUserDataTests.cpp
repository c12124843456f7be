// The cloud-init document a new box boots with: its exact text, every refusal naming its
// field, the pinned Docker install, and what a YAML reader (cloud-init's own, PyYAML) makes of
// the document.

#include "adapters/Cloud/CloudInitUserData.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Remote/VPSRuntimeProvider.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::cloud;

namespace {

// Three pieces parted by single spaces (key type, key data, a closing note) and no line break at
// the end. Tests that need an untrimmed key add the trailing blanks themselves.
const QString kCloudInitKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB4kd1Y7p quillmar-cloud-host");

// Runs render() only for its refusal: the text of the error comes back, or nullopt when the
// document was made. An exception of another type is not caught here, so it fails the calling test
// instead of passing for a refusal. The default docker argument is an install without a pin.
std::optional<QString> cloudInitRefusal(const QString& username, const QString& key, const QStringList& images,
                                        const CloudInitUserData::DockerInstall& docker = {})
{
    try {
        (void)CloudInitUserData::render(username, key, images, docker);
    } catch (const CloudProvisionError& error) {
        // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void
        // and this one returns a value.
        EXPECT_EQ(error.code(), CloudProvisionErrorCode::invalidSpecField);
        // Rebuilding the error from its own text and comparing the two shows that the text is the
        // bare field name, with nothing else carried in the error. That is what lets the tables
        // below compare plain strings.
        EXPECT_EQ(error, CloudProvisionError::invalidSpecField(error.text()));
        return error.text();
    }
    return std::nullopt;
}

// The document as PyYAML reads it, as JSON; an empty object when it cannot be read.
QJsonObject readAsYaml(const QString& document)
{
    // Every way this can fail ends in an empty object, so a caller has to check for emptiness
    // first; otherwise a missing Python or yaml module would look like a document with wrong
    // values.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))")});
    if (!python.waitForStarted(10000))
        return {};
    python.write(document.toUtf8());
    // The script reads its input to the end before it parses. Without closing the channel it would
    // never see that end, and the wait below would run its full 30 seconds and fail.
    python.closeWriteChannel();
    // A document that YAML cannot parse, or a yaml module that cannot be imported, raises in the
    // script and gives a non-zero exit code, so both land here.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    // Output that is not a JSON object, such as a YAML list or a single string at the top level,
    // also gives an empty object, because object() returns one for any other kind of document.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

// Compares the whole text, comments and blank lines included, so a change of wording in the
// rendered document has to be made here too. The later YAML tests would not notice such a change,
// as a reader drops comments.
TEST(CloudInitUserData, DocumentLineByLine)
{
    // The key goes in with a line break at its end and must come out without one: in the expected
    // text the line after the key is a blank one, followed directly by the next comment.
    const QString document = CloudInitUserData::render(
        QStringLiteral("quillmar"), kCloudInitKey + QStringLiteral("\n"),
        {QStringLiteral("node:22"), QStringLiteral("library/node:22@sha256:abc")});
    // The raw string starts right after its parenthesis because cloud-init recognises this format
    // by a first line of #cloud-config; a line break before it would be part of the text. It also
    // stops right at the last quote, so the document is expected to have no line break at its end.
    const QString expected = QStringLiteral(R"doc(#cloud-config
# Written by Quillmar (CloudHostFactory). The minimum that makes a box
# safely reachable WITH A USABLE DOCKER. Everything else — node, git, burrowkit, corrandel, the
# quillmar directories — arrives over SSH from Scripts/provision-runtime-host, which stays
# the single source of truth for what a runtime host is.
users:
  - name: quillmar
    groups: [sudo]
    shell: /bin/bash
    # Passwordless sudo: provisioning installs packages and writes systemd units unattended,
    # and a password prompt inside `ssh host 'bash -s' < …` is a hang nobody can see.
    sudo: ["ALL=(ALL) NOPASSWD:ALL"]
    ssh_authorized_keys:
      - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB4kd1Y7p quillmar-cloud-host

# Keys only, and not as root. The provisioning script hardens sshd further; this is the floor.
ssh_pwauth: false
disable_root: true

package_update: true
packages:
  - ca-certificates
  - curl
  - git
  - docker.io

runcmd:
  # "Installed" and "usable by this user" are different facts — the 2026-08-18 finding. The
  # installer creates the `docker` group; the grant after it is what makes the socket openable.
  # No SHA-256 is pinned for Docker's install script, so none is fetched or run here: Docker
  # is the distribution's signed docker.io package above.
  - 'groupadd -f docker'
  - 'usermod -aG docker quillmar'
  # A fresh cloud image's default user has no ~/.config/systemd/user, and provisioning writes a
  # user unit into it before it would otherwise be created. Home comes from passwd rather than
  # /home/<user> so this is right for root and for images that place homes elsewhere.
  - 'install -d -o quillmar -g quillmar -m 0755 "$(getent passwd quillmar | cut -d: -f6)/.config/systemd/user"'
  - 'docker pull node:22 || true'
  - 'docker pull library/node:22@sha256:abc || true'
  # The marker Scripts/verify-runtime-host and a curious human both look for.
  - 'echo quillmar-cloud-init-complete > /var/log/quillmar-provision-stage1')doc");
    EXPECT_EQ(document, expected);

    // No images: the folder line is followed by the marker's comment at once.
    const QStringList lines =
        CloudInitUserData::render(QStringLiteral("box_1-a"), kCloudInitKey, {}).split(u'\n');
    // The user name appears three times in this command: as owner, as group and in the passwd
    // lookup. indexOf gives -1 when any of them differs.
    const qsizetype folderLine = lines.indexOf(
        QStringLiteral("  - 'install -d -o box_1-a -g box_1-a -m 0755 \"$(getent passwd box_1-a | cut -d: -f6)/.config/systemd/user\"'"));
    ASSERT_GE(folderLine, 0);
    EXPECT_EQ(lines.at(folderLine + 1),
              QStringLiteral("  # The marker Scripts/verify-runtime-host and a curious human both look for."));
}

// One table covers accepted and refused input. Apart from the row on checking order, a refused row
// has a single bad piece, so the field it names can only come from that piece.
TEST(CloudInitUserData, EachPieceIsCheckedAndTheFirstRefusalNamesItsField)
{
    const QString user = QStringLiteral("quillmar");
    const QStringList none;
    // The limits are tested from both sides where the table has a pair. A name of 32 characters
    // passes and one of 33 does not. For keys, "ssh-ed25519 " is 12 characters, so 12 + 4083 =
    // 4095 passes and 12 + 4084 = 4096 is refused.
    const struct {
        const char* label;
        QString username;
        QString key;
        QStringList images;
        // nullopt means render() must accept the row. For images the field also quotes the
        // offending entry, so with node:22 and "node 22" in one list the text tells which of them
        // was refused.
        std::optional<QString> field;
    } cases[] = {
        {"plain", user, kCloudInitKey, none, std::nullopt},
        {"underscore, digit, dash", QStringLiteral("box_1-a"), kCloudInitKey, none, std::nullopt},
        {"lower-case letter beyond ASCII", QStringLiteral("élan"), kCloudInitKey, none, std::nullopt},
        {"32 characters", QString(32, u'a'), kCloudInitKey, none, std::nullopt},
        {"capital first", QStringLiteral("Quillmar"), kCloudInitKey, none, QStringLiteral("server username")},
        {"digit first", QStringLiteral("1box"), kCloudInitKey, none, QStringLiteral("server username")},
        {"empty name", QString(), kCloudInitKey, none, QStringLiteral("server username")},
        {"33 characters", QString(33, u'a'), kCloudInitKey, none, QStringLiteral("server username")},
        {"space in name", QStringLiteral("a b"), kCloudInitKey, none, QStringLiteral("server username")},
        // YAML 1.1 reads these as a boolean or null, not a name.
        {"yaml boolean", QStringLiteral("no"), kCloudInitKey, none, QStringLiteral("server username")},
        {"yaml null", QStringLiteral("null"), kCloudInitKey, none, QStringLiteral("server username")},
        {"name checked before key", QStringLiteral("X"), QStringLiteral("x"), none, QStringLiteral("server username")},
        {"ecdsa key", user, QStringLiteral("ecdsa-sha2-nistp256 AAAAE2 me@host"), none, std::nullopt},
        {"one piece", user, QStringLiteral("ssh-ed25519"), none, QStringLiteral("generated SSH public key")},
        {"single quote", user, QStringLiteral("ssh-ed25519 AAAA it's"), none, QStringLiteral("generated SSH public key")},
        {"double quote", user, QStringLiteral("ssh-ed25519 AAAA \"x\""), none, QStringLiteral("generated SSH public key")},
        {"rsa first piece", user, QStringLiteral("rsa-sha2 AAAA"), none, QStringLiteral("generated SSH public key")},
        {"inner line break", user, QStringLiteral("ssh-ed25519 AAAA\nssh-ed25519 BBBB"), none,
         QStringLiteral("generated SSH public key")},
        {"line separator", user, QStringLiteral("ssh-ed25519 AAAA\u2028x"), none, QStringLiteral("generated SSH public key")},
        {"tab", user, QStringLiteral("ssh-ed25519\tAAAA x"), none, QStringLiteral("generated SSH public key")},
        // A plain YAML scalar would turn into a mapping, or end at a comment.
        {"colon and space", user, QStringLiteral("ssh-ed25519 AAAA a: b"), none, QStringLiteral("generated SSH public key")},
        {"space and hash", user, QStringLiteral("ssh-ed25519 AAAA #x"), none, QStringLiteral("generated SSH public key")},
        {"4096 characters", user, QStringLiteral("ssh-ed25519 ") + QString(4084, u'A'), none,
         QStringLiteral("generated SSH public key")},
        {"4095 characters", user, QStringLiteral("ssh-ed25519 ") + QString(4083, u'A'), none, std::nullopt},
        {"digest image", user, kCloudInitKey, {QStringLiteral("library/node:22@sha256:abc")}, std::nullopt},
        {"image with a space", user, kCloudInitKey, {QStringLiteral("node:22"), QStringLiteral("node 22")},
         QStringLiteral("image to pre-fetch (node 22)")},
        {"image with a semicolon", user, kCloudInitKey, {QStringLiteral("node;reboot")},
         QStringLiteral("image to pre-fetch (node;reboot)")},
        {"empty image", user, kCloudInitKey, {QString()}, QStringLiteral("image to pre-fetch ()")},
        {"257-character image", user, kCloudInitKey, {QString(257, u'a')},
         u"image to pre-fetch (" + QString(257, u'a') + u')'},
    };
    for (const auto& item : cases) {
        // Adds the row's label to a failure message; without it a failure in the loop would not
        // tell which row it came from.
        SCOPED_TRACE(item.label);
        // Comparing the two optionals catches both mistakes: a good row refused, and a bad row let
        // through. In the row with name X and key x both are bad, and only the name is reported,
        // which fixes the order of the checks.
        EXPECT_EQ(cloudInitRefusal(item.username, item.key, item.images), item.field);
        // The separate key check must agree with render() on the rows it accepts. Refused rows are
        // left out because many of them hold a good key and fail on the name or an image.
        if (!item.field) {
            EXPECT_TRUE(CloudInitUserData::isAcceptablePublicKey(item.key));
        }
    }
    EXPECT_EQ(CloudProvisionError::invalidSpecField(QStringLiteral("server username")).message(),
              QStringLiteral("The server username contains a character that can’t be sent safely — check it for stray "
                             "whitespace or line breaks."));
}

// With a pin the install script takes the place of the docker.io package; without one the package
// is used. Both documents are read through YAML, so the commands are compared as they stand after
// unquoting.
TEST(CloudInitUserData, DockerInstallRunsOnlyThePinnedScript)
{
    const QString pin = QString(64, u'c');
    // The empty address stands for the default one, as the comparison with kDockerInstallScriptURL
    // below shows. The pin goes in as upper-case C and the expected command is built from
    // lower-case c, so the letter case of a pin must not matter.
    const CloudInitUserData::DockerInstall pinned{QString(), pin.toUpper()};
    const QString document = CloudInitUserData::render(QStringLiteral("quillmar"), kCloudInitKey, {}, pinned);
    const QJsonObject read = readAsYaml(document);
    ASSERT_FALSE(read.isEmpty()) << document.toStdString();

    // The checked form, word for word once YAML has unquoted it, in place of a piped download.
    const QJsonArray runcmd = read.value(u"runcmd").toArray();
    // Five entries without images: the Docker install, groupadd, usermod, the systemd folder and
    // the marker. ASSERT, because the next check reads the first of them.
    ASSERT_EQ(runcmd.size(), 5);
    EXPECT_EQ(runcmd.at(0).toString(), remote::VPSRuntimeProvider::dockerInstallCommand(
                                           QString::fromUtf16(CloudInitUserData::kDockerInstallScriptURL), pin));
    // Searches the raw text, where a command piped into a shell would end in a closing quote right
    // after sh.
    EXPECT_FALSE(document.contains(QStringLiteral("| sh'")));
    EXPECT_FALSE(read.value(u"packages").toArray().contains(QStringLiteral("docker.io")));

    // No pin: the distribution's package, and nothing downloaded is run.
    const QJsonObject unpinned = readAsYaml(CloudInitUserData::render(QStringLiteral("quillmar"), kCloudInitKey, {}));
    // This comparison also guards against an unreadable document: an empty object has no packages
    // and would fail here, before the loop below could pass with nothing to look at.
    EXPECT_EQ(unpinned.value(u"packages").toArray(),
              (QJsonArray{QStringLiteral("ca-certificates"), QStringLiteral("curl"), QStringLiteral("git"),
                          QStringLiteral("docker.io")}));
    for (const QJsonValue& command : unpinned.value(u"runcmd").toArray())
        EXPECT_FALSE(command.toString().contains(u"curl")) << command.toString().toStdString();

    // A pin must be 64 hexadecimal digits: 63 is one short, and g is the first letter past the
    // hexadecimal ones. The address rows carry a good pin, so only the address can be at fault.
    // The last address would otherwise add a list entry of its own to runcmd.
    const struct {
        const char* label;
        CloudInitUserData::DockerInstall docker;
        QString field;
    } refusals[] = {
        {"short pin", {QString(), QString(63, u'c')}, QStringLiteral("Docker install script SHA-256")},
        {"pin not hexadecimal", {QString(), QString(64, u'g')}, QStringLiteral("Docker install script SHA-256")},
        {"plain http", {QStringLiteral("http://get.docker.com"), pin}, QStringLiteral("Docker install script address")},
        {"line break in address", {QStringLiteral("https://get.docker.com\n- 'rm -rf /'"), pin},
         QStringLiteral("Docker install script address")},
    };
    for (const auto& item : refusals) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(cloudInitRefusal(QStringLiteral("quillmar"), kCloudInitKey, {}, item.docker), item.field);
    }
}

// Uses values that are valid but awkward for YAML: a letter beyond ASCII in the name, + / = @ in
// the key, colons and @ in the images, and single quotes in the address, which also delimit the
// commands. Each must come back unchanged.
TEST(CloudInitUserData, YamlReaderSeesTheDocumentAsWritten)
{
    const QString key = QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNh+/= me@studio.local");
    const QString document = CloudInitUserData::render(
        QStringLiteral("élan_2"), key + QStringLiteral(" \n"),
        {QStringLiteral("ghcr.io/team/worker:1.2"), QStringLiteral("debian@sha256:0f")},
        {QStringLiteral("https://get.docker.com/?a='b'"), QString(64, u'0')});
    const QJsonObject read = readAsYaml(document);
    ASSERT_FALSE(read.isEmpty()) << document.toStdString();

    // QJsonArray's at(0) gives an undefined value when the array is empty, so a missing users list
    // shows up as failed comparisons and not as a crash.
    const QJsonObject user = read.value(u"users").toArray().at(0).toObject();
    EXPECT_EQ(user.value(u"name").toString(), QStringLiteral("élan_2"));
    EXPECT_EQ(user.value(u"groups").toArray(), QJsonArray{QStringLiteral("sudo")});
    EXPECT_EQ(user.value(u"shell").toString(), QStringLiteral("/bin/bash"));
    EXPECT_EQ(user.value(u"sudo").toArray(), QJsonArray{QStringLiteral("ALL=(ALL) NOPASSWD:ALL")});
    // The key was handed over with a space and a line break after it; equality with the bare key
    // shows both are trimmed and that YAML reads the rest as one string.
    EXPECT_EQ(user.value(u"ssh_authorized_keys").toArray(), QJsonArray{key});
    // Compared as a JSON value on purpose: toBool() returns false for a missing entry too, and
    // would hide a dropped line.
    EXPECT_EQ(read.value(u"ssh_pwauth"), QJsonValue(false));
    EXPECT_EQ(read.value(u"disable_root"), QJsonValue(true));
    EXPECT_EQ(read.value(u"package_update"), QJsonValue(true));
    EXPECT_EQ(read.value(u"packages").toArray(),
              (QJsonArray{QStringLiteral("ca-certificates"), QStringLiteral("curl"), QStringLiteral("git")}));
    const QJsonArray runcmd = read.value(u"runcmd").toArray();
    // Install, groupadd, usermod, folder, two image pulls and the marker make seven. The order
    // counts: the group must exist before usermod names it, Docker must be installed before the
    // pulls, and the marker comes last.
    ASSERT_EQ(runcmd.size(), 7);
    EXPECT_EQ(runcmd.at(0).toString(), remote::VPSRuntimeProvider::dockerInstallCommand(
                                           QStringLiteral("https://get.docker.com/?a='b'"), QString(64, u'0')));
    EXPECT_EQ(runcmd.at(1).toString(), QStringLiteral("groupadd -f docker"));
    EXPECT_EQ(runcmd.at(2).toString(), QStringLiteral("usermod -aG docker élan_2"));
    EXPECT_EQ(runcmd.at(3).toString(),
              QStringLiteral("install -d -o élan_2 -g élan_2 -m 0755 \"$(getent passwd élan_2 | cut -d: -f6)/.config/systemd/user\""));
    EXPECT_EQ(runcmd.at(4).toString(), QStringLiteral("docker pull ghcr.io/team/worker:1.2 || true"));
    EXPECT_EQ(runcmd.at(5).toString(), QStringLiteral("docker pull debian@sha256:0f || true"));
    EXPECT_EQ(runcmd.at(6).toString(),
              QStringLiteral("echo quillmar-cloud-init-complete > /var/log/quillmar-provision-stage1"));
}
