#pragma once
// The cloud-init user data a new cloud box boots with: the smallest configuration that makes
// it safely reachable over SSH with a usable Docker. One login user with the generated public
// key and passwordless sudo, no password or root logins, Docker installed and its socket open
// to that user, the user's systemd user-unit folder, images pulled ahead and a completion
// marker. Everything else arrives later over SSH.
//
// Docker's install script is fetched and run only when its SHA-256 is pinned, and only when
// the download matches it; without a pin the document installs the distribution's own
// "docker.io" package, which apt checks with the image's keys.
//
// Stateless functions; every variable piece is checked before it is written, since the
// document is YAML read as root on the box.

#include <QString>
#include <QStringList>

namespace quillmar::cloud::CloudInitUserData {

// The address Docker documents for its convenience install script.
inline constexpr char16_t kDockerInstallScriptURL[] = u"https://get.docker.com";

struct DockerInstall {
    // An https address; empty: Docker's own.
    QString scriptURL{};
    // The script's SHA-256 in hexadecimal; empty: no install script is fetched or run, and
    // Docker comes from the distribution's package.
    QString scriptSHA256{};

    friend bool operator==(const DockerInstall&, const DockerInstall&) = default;
};

// The document, lines joined by line feeds without one after the last. Throws
// `CloudProvisionError::invalidSpecField` naming the first piece that is not acceptable:
// "server username", "generated SSH public key", "image to pre-fetch (<image>)", then the
// pin's "Docker install script SHA-256" or "Docker install script address".
[[nodiscard]] QString render(const QString& username, const QString& publicKey, const QStringList& prefetchImages,
                             const DockerInstall& docker = {});

// Whether the install script's address may be fetched: https, with no white space or control
// character in it.
[[nodiscard]] bool isAcceptableScriptAddress(const QString& url);

// Whether the text, trimmed of white space and line breaks, is a public-key line the
// document may carry as it is.
[[nodiscard]] bool isAcceptablePublicKey(const QString& publicKey);

} // namespace quillmar::cloud::CloudInitUserData
