/*
 * Composes the cloud-init text for a new box from a username, a public key, a list of images and
 * an optional pinned Docker script. Control runs in two stages inside render: first the checks,
 * which throw on the first unacceptable piece, then the lines, so a caller gets a whole document
 * or an exception and never a partial one. The pieces are written into YAML, and partly into shell
 * commands, without further escaping, so loosening a check changes what can reach those commands.
 * Whether a pin is given steers both stages: it decides what is checked, which packages are listed
 * and which commands run.
 */
#include "adapters/Cloud/CloudInitUserData.h"

#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Remote/VPSRuntimeProvider.h"
#include "models/Coding/Text.h"

#include <QChar>

namespace quillmar::cloud::CloudInitUserData {

namespace {

// The limits count different units: code points for the username, text::characterCount for the key
// and UTF-16 units for the image.
constexpr qsizetype kUsernameLimit = 32;
constexpr qsizetype kPublicKeyLimit = 4095;
constexpr qsizetype kImageLimit = 256;

// Names a YAML 1.1 reader (cloud-init's) takes for a boolean or null rather than a text.
bool isYamlWord(const QString& name)
{
    // Lower-case spellings are enough, because the one caller has already refused names with
    // upper-case letters: "Yes" never gets this far.
    static const QStringList words{QStringLiteral("yes"),   QStringLiteral("no"),  QStringLiteral("true"),
                                   QStringLiteral("false"), QStringLiteral("on"),  QStringLiteral("off"),
                                   QStringLiteral("null")};
    return words.contains(name);
}

bool isAcceptableServerUsername(const QString& username)
{
    // Counted and judged by code point, so that a letter stored as two UTF-16 units is one
    // character with its own category rather than two surrogates.
    const QList<uint> codePoints = username.toUcs4();
    if (codePoints.isEmpty() || codePoints.size() > kUsernameLimit)
        return false;
    // Starting with a letter keeps "-x" from being read as an option by usermod and "1234" from
    // being read as a number by YAML.
    if (QChar::category(char32_t(codePoints.first())) != QChar::Letter_Lowercase)
        return false;
    for (const uint codePoint : codePoints) {
        const auto c = char32_t(codePoint);
        // The test goes by Unicode category, so "é" and "²" pass as "e" and "2" do. Spaces,
        // quotes, ":" and "$" do not, which matters because render puts the name bare into a YAML
        // value and into shell commands.
        if (QChar::category(c) != QChar::Letter_Lowercase && !QChar::isNumber(c) && c != U'_' && c != U'-')
            return false;
    }
    return !isYamlWord(username);
}

bool isAcceptablePrefetchImage(const QString& image)
{
    if (image.isEmpty() || image.size() > kImageLimit)
        return false;
    for (const QChar c : image) {
        const char16_t u = c.unicode();
        const bool asciiLetterOrDigit = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        // The list covers what a reference such as "repo/app:1.2@sha256:ab" needs. It has no
        // quote, space or shell operator, so the image stays one word of the docker pull command
        // and cannot close the quoted YAML around it.
        if (!asciiLetterOrDigit && u != u'.' && u != u'_' && u != u'-' && u != u':' && u != u'/' && u != u'@')
            return false;
    }
    return true;
}


// A YAML single-quoted scalar holds a quote as two.
QString yamlSingleQuoted(const QString& text)
{
    QString quoted = text;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a 'b'
    // becomes 'a ''b'''.
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

bool isAcceptableScriptAddress(const QString& url)
{
    if (!url.startsWith(QStringLiteral("https://")) || url.size() <= 8)
        return false;
    for (const QChar c : url) {
        if (c.isSpace() || text::isControl(c))
            return false;
    }
    return true;
}

bool isAcceptablePublicKey(const QString& publicKey)
{
    // Trimmed before the checks, so the line feed that usually ends a key file is no reason to
    // refuse it. render trims the same way, so the text that was checked is the text that is
    // written.
    const QString key = text::trimmed(publicKey);
    if (key.isEmpty() || text::characterCount(key) > kPublicKeyLimit)
        return false;
    for (const QChar c : key) {
        // A control character (a tab or a line break of any kind) would end or bend the YAML line.
        if (text::isLineBreak(c) || text::isControl(c) || c == u'\'' || c == u'"')
            return false;
    }
    // The key is written as a plain YAML scalar: ": " would make it a mapping, " #" cut it
    // at a comment.
    if (key.contains(QStringLiteral(": ")) || key.contains(QStringLiteral(" #")) || key.endsWith(u':'))
        return false;
    // A key needs its type and its body; a trailing comment is optional. "ssh-ed25519 AAAA me"
    // gives three pieces and passes, while "ssh-ed25519" alone gives one and is refused.
    const QStringList pieces = key.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return false;
    return pieces.first().startsWith(QStringLiteral("ssh-")) || pieces.first().startsWith(QStringLiteral("ecdsa-"));
}

QString render(const QString& username, const QString& publicKey, const QStringList& prefetchImages,
               const DockerInstall& docker)
{
    if (!isAcceptableServerUsername(username))
        throw CloudProvisionError::invalidSpecField(QStringLiteral("server username"));
    if (!isAcceptablePublicKey(publicKey))
        throw CloudProvisionError::invalidSpecField(QStringLiteral("generated SSH public key"));
    for (const QString& image : prefetchImages) {
        if (!isAcceptablePrefetchImage(image))
            throw CloudProvisionError::invalidSpecField(u"image to pre-fetch (" + image + u')');
    }
    // Upper-case hexadecimal is folded here, so the pin check and the install command see one
    // spelling. A pin of nothing but white space counts as no pin.
    const QString pin = docker.scriptSHA256.trimmed().toLower();
    const QString scriptURL =
        docker.scriptURL.isEmpty() ? QString::fromUtf16(kDockerInstallScriptURL) : docker.scriptURL;
    // The address is checked only along with a pin, because without one it is never written: an
    // unusable scriptURL then raises no error.
    if (!pin.isEmpty()) {
        if (!remote::VPSRuntimeProvider::isInstallScriptPin(pin))
            throw CloudProvisionError::invalidSpecField(QStringLiteral("Docker install script SHA-256"));
        if (!isAcceptableScriptAddress(scriptURL))
            throw CloudProvisionError::invalidSpecField(QStringLiteral("Docker install script address"));
    }
    const QString key = text::trimmed(publicKey);

    // cloud-init recognises this format by its first line, so "#cloud-config" has to stay at the
    // top. The empty strings become blank lines when the list is joined.
    QStringList lines{
        QStringLiteral("#cloud-config"),
        QStringLiteral("# Written by Quillmar (CloudHostFactory). The minimum that makes a box"),
        QStringLiteral("# safely reachable WITH A USABLE DOCKER. Everything else — node, git, burrowkit, corrandel, the"),
        QStringLiteral("# quillmar directories — arrives over SSH from Scripts/provision-runtime-host, which stays"),
        QStringLiteral("# the single source of truth for what a runtime host is."),
        QStringLiteral("users:"),
        QStringLiteral("  - name: ") + username,
        QStringLiteral("    groups: [sudo]"),
        QStringLiteral("    shell: /bin/bash"),
        QStringLiteral("    # Passwordless sudo: provisioning installs packages and writes systemd units unattended,"),
        QStringLiteral("    # and a password prompt inside `ssh host 'bash -s' < …` is a hang nobody can see."),
        QStringLiteral("    sudo: [\"ALL=(ALL) NOPASSWD:ALL\"]"),
        QStringLiteral("    ssh_authorized_keys:"),
        QStringLiteral("      - ") + key,
        QString(),
        QStringLiteral("# Keys only, and not as root. The provisioning script hardens sshd further; this is the floor."),
        QStringLiteral("ssh_pwauth: false"),
        QStringLiteral("disable_root: true"),
        QString(),
        QStringLiteral("package_update: true"),
        QStringLiteral("packages:"),
        QStringLiteral("  - ca-certificates"),
        QStringLiteral("  - curl"),
        QStringLiteral("  - git"),
    };
    // Without a pinned script Docker is the distribution's own package, checked by apt with the
    // image's keys; cloud-init installs the packages before it runs the commands below.
    if (pin.isEmpty())
        lines << QStringLiteral("  - docker.io");
    // The packages list ends here, so docker.io has to be added before this point; after the
    // runcmd key it would be taken for a command.
    lines << QString() << QStringLiteral("runcmd:")
          << QStringLiteral("  # \"Installed\" and \"usable by this user\" are different facts — the 2026-08-18 finding. The")
          << QStringLiteral("  # installer creates the `docker` group; the grant after it is what makes the socket openable.");
    if (pin.isEmpty()) {
        lines << QStringLiteral("  # No SHA-256 is pinned for Docker's install script, so none is fetched or run here: Docker")
              << QStringLiteral("  # is the distribution's signed docker.io package above.");
    } else {
        // Downloaded code runs as root here: only the pinned script, checked before it runs.
        lines << QStringLiteral("  - ") + yamlSingleQuoted(remote::VPSRuntimeProvider::dockerInstallCommand(scriptURL, pin));
    }
    // The commands run in the order listed. groupadd -f succeeds when the group already exists, so
    // it suits both ways of installing Docker, and it precedes usermod, which fails on an unknown
    // group. In the C++, + binds tighter than <<, so each run of joined pieces adds a single line.
    lines << QStringLiteral("  - 'groupadd -f docker'") << QStringLiteral("  - 'usermod -aG docker ") + username + u'\''
          << QStringLiteral("  # A fresh cloud image's default user has no ~/.config/systemd/user, and provisioning writes a")
          << QStringLiteral("  # user unit into it before it would otherwise be created. Home comes from passwd rather than")
          << QStringLiteral("  # /home/<user> so this is right for root and for images that place homes elsewhere.")
          << QStringLiteral("  - 'install -d -o ") + username + QStringLiteral(" -g ") + username
                 + QStringLiteral(" -m 0755 \"$(getent passwd ") + username
                 + QStringLiteral(" | cut -d: -f6)/.config/systemd/user\"'");
    // The pulls come after Docker's installation, and "|| true" turns a failed pull into a
    // success, since an image fetched ahead is only a convenience.
    for (const QString& image : prefetchImages)
        lines << QStringLiteral("  - 'docker pull ") + image + QStringLiteral(" || true'");
    lines << QStringLiteral("  # The marker Scripts/verify-runtime-host and a curious human both look for.")
          << QStringLiteral("  - 'echo quillmar-cloud-init-complete > /var/log/quillmar-provision-stage1'");
    return lines.join(u'\n');
}

} // namespace quillmar::cloud::CloudInitUserData
