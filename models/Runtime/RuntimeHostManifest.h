#pragma once
// How a runtime host describes itself: its name, the capabilities it offers to workers and
// the machine it is. A remote host's manifest arrives as JSON inside its verification result;
// this machine builds its own with `RuntimeHostManifest::thisMac`.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// The capability strings the application itself tests for. The list a host reports is open
// and compared exactly: no trimming, no case folding.
namespace RuntimeHostCapability {
inline constexpr char16_t terminal[] = u"terminal";
inline constexpr char16_t git[] = u"git";
inline constexpr char16_t burrowkit[] = u"burrowkit";
inline constexpr char16_t node[] = u"node";
} // namespace RuntimeHostCapability

struct RuntimeHostManifest {
    // The name by which this machine names itself as a runtime host; peers rely on it.
    static constexpr char16_t thisMacHost[] = u"mac-local";
    // The name of a host's manifest file on the host side.
    static constexpr char16_t fileName[] = u"quillmar-host.json";

    QString host;
    QList<QString> capabilities;
    QString arch;
    std::optional<qint64> version;
    QList<QString> addresses;
    QString os;
    std::optional<QString> kernel;

    [[nodiscard]] bool supports(QStringView capability) const;
    [[nodiscard]] bool hasTerminal() const { return supports(RuntimeHostCapability::terminal); }
    [[nodiscard]] bool hasGit() const { return supports(RuntimeHostCapability::git); }
    [[nodiscard]] bool hasBurrowkit() const { return supports(RuntimeHostCapability::burrowkit); }
    [[nodiscard]] bool hasNode() const { return supports(RuntimeHostCapability::node); }
    // A worker needs a terminal and node; git and Burrowkit play no part.
    [[nodiscard]] bool isWorkerReady() const { return hasTerminal() && hasNode(); }
    // The required capabilities this host lacks, in the order given, duplicates kept.
    [[nodiscard]] QList<QString> missingCapabilities(const QList<QString>& required) const;

    // This machine's own manifest under the name "mac-local", with the given architecture
    // label and this machine's real kernel name. Burrowkit is listed only when asked for.
    [[nodiscard]] static RuntimeHostManifest thisMac(const QString& arch, bool withBurrowkit = false);
    // This machine's CPU architecture label as uname names its machine, in the manifest's
    // names ("aarch64" is "arm64"; "x86_64" and the rest stay); "arm64" when uname fails.
    [[nodiscard]] static QString thisMachineArchitecture();
    // The manifest's name for a machine name uname gives ("arm64" for an empty one).
    [[nodiscard]] static QString architectureName(const QString& machine);
    // This machine's kernel name as the kernel reports it ("Linux", "Darwin", ...).
    [[nodiscard]] static QString thisMachineKernel();

    void encode(JsonObjectWriter& out) const;
    static RuntimeHostManifest decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimeHostManifest, host, capabilities, arch, version, addresses, os, kernel)
};

} // namespace quillmar
