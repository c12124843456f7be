#pragma once
// A runtime host as its verification left it: how it is reached over SSH, what it said of
// itself (its manifest, the tools it has, where the product's folders live on it) and whether
// its acceptance checks passed. A value: it travels as move destinations, terminal-surface
// targets and placement decisions. Its name, and its identity in lists, is the manifest's
// `host`.
//
// The JSON form has keys equal to the field names and dates as seconds since
// 2001-01-01T00:00:00Z (`DateForm::platformDefault`). Decoding is strict: every key but
// "tools" must be present with the right type; "tools" may be missing or null.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Runtime/RuntimeHostManifest.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// One tool found on a host. All three keys are required when decoding.
struct HostTool {
    bool available = false;
    // Absolute path of the tool on the host.
    QString path;
    QString version;

    void encode(JsonObjectWriter& out) const;
    static HostTool decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(HostTool, available, path, version)
};

struct VerifiedRuntimeHost {
    // What ssh connects to, as the user typed it.
    QString address;
    QString user;
    int port = 22;
    // The private key's path that verification used, as stored (a leading "~" not expanded).
    // Only the path: the key is read by ssh alone.
    QString identityFile;
    RuntimeHostManifest manifest;
    Date verifiedAt;
    // Whether the acceptance checks passed (false whenever the check exited non-zero), and
    // the reasons they failed, in the check's order.
    bool ok = false;
    QStringList failures;
    // The worker shim is already installed on the host.
    bool shimInstalled = false;
    // The host's tailnet address; empty when it has none.
    QString tailnetIP;
    // The product's folder on the host and the folder work happens under.
    QString quillmarDir;
    QString workDir;
    // Tools found on the host by name; none for a record stored before tools were reported.
    std::optional<QMap<QString, HostTool>> tools;
    // The SHA-256 fingerprint of the host key ssh trusted when the host was verified
    // ("SHA256:…"); none for a record stored before it was kept, or when ssh did not say.
    std::optional<QString> hostKeyFingerprint;

    [[nodiscard]] const QString& name() const { return manifest.host; }
    [[nodiscard]] const QString& id() const { return manifest.host; }

    // The tool's path when it is listed, available and has a path; none otherwise.
    [[nodiscard]] std::optional<QString> toolPath(const QString& tool) const;
    // The host's row line: arch and capabilities for a ready host, "not ready" for one that
    // failed without saying why, else its first failure.
    [[nodiscard]] QString detailLine() const;

    void encode(JsonObjectWriter& out) const;
    static VerifiedRuntimeHost decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(VerifiedRuntimeHost, address, user, port, identityFile, manifest, verifiedAt, ok, failures,
                           shimInstalled, tailnetIP, quillmarDir, workDir, tools, hostKeyFingerprint)
};

} // namespace quillmar
