/*
 * Turns host and tool records into JSON and back, and answers two small questions about a verified
 * host: where a tool lives and what its row should say. Encoding and decoding must stay in step
 * key by key, since a required key that is not written makes the record unreadable later. The two
 * optional members are left out when absent, so absence survives a round trip.
 */
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <limits>

namespace quillmar {

void HostTool::encode(JsonObjectWriter& out) const
{
    out.write(u"available", available);
    out.write(u"path", path);
    out.write(u"version", version);
}

HostTool HostTool::decode(const JsonObjectReader& in)
{
    HostTool tool;
    tool.available = in.required<bool>(u"available");
    tool.path = in.required<QString>(u"path");
    tool.version = in.required<QString>(u"version");
    return tool;
}

// A tool reported as available but without a path counts as not found, so a caller that gets a
// value always gets a non-empty path.
std::optional<QString> VerifiedRuntimeHost::toolPath(const QString& tool) const
{
    if (!tools)
        return std::nullopt;
    const auto found = tools->constFind(tool);
    // The end check must come first, because the later tests read through the iterator.
    if (found == tools->constEnd() || !found->available || found->path.isEmpty())
        return std::nullopt;
    return found->path;
}

QString VerifiedRuntimeHost::detailLine() const
{
    // Failures win even when ok is true; only the first one is shown.
    if (!failures.isEmpty())
        return failures.first();
    if (!ok)
        return QStringLiteral("not ready");
    static const QString separator = QStringLiteral(" \u00B7 ");
    QStringList items;
    if (!manifest.arch.isEmpty())
        items.append(manifest.arch);
    // Arch "arm64" with capabilities "docker" and "gpu" gives "arm64 · docker · gpu"; with both
    // empty the line is empty.
    if (!manifest.capabilities.isEmpty())
        items.append(QStringList(manifest.capabilities).join(separator));
    return items.join(separator);
}

void VerifiedRuntimeHost::encode(JsonObjectWriter& out) const
{
    out.write(u"address", address);
    out.write(u"user", user);
    out.write(u"port", qint64(port));
    out.write(u"identityFile", identityFile);
    out.write(u"manifest", manifest);
    out.write(u"verifiedAt", verifiedAt);
    out.write(u"ok", ok);
    out.write(u"failures", failures);
    out.write(u"shimInstalled", shimInstalled);
    out.write(u"tailnetIP", tailnetIP);
    out.write(u"quillmarDir", quillmarDir);
    out.write(u"workDir", workDir);
    // An empty map is still written, which keeps "no tools found" apart from "tools never
    // reported".
    if (tools)
        out.write(u"tools", *tools);
    if (hostKeyFingerprint)
        out.write(u"hostKeyFingerprint", *hostKeyFingerprint);
}

VerifiedRuntimeHost VerifiedRuntimeHost::decode(const JsonObjectReader& in)
{
    VerifiedRuntimeHost host;
    host.address = in.required<QString>(u"address");
    host.user = in.required<QString>(u"user");
    const qint64 port = in.required<qint64>(u"port");
    // A port no socket can have is refused rather than cut to fit.
    if (port < std::numeric_limits<int>::min() || port > std::numeric_limits<int>::max())
        in.failCorrupted(u"port", QStringLiteral("The port is out of range."));
    host.port = int(port);
    host.identityFile = in.required<QString>(u"identityFile");
    host.manifest = in.required<RuntimeHostManifest>(u"manifest");
    host.verifiedAt = in.required<Date>(u"verifiedAt");
    host.ok = in.required<bool>(u"ok");
    host.failures = in.required<QList<QString>>(u"failures");
    host.shimInstalled = in.required<bool>(u"shimInstalled");
    host.tailnetIP = in.required<QString>(u"tailnetIP");
    host.quillmarDir = in.required<QString>(u"quillmarDir");
    host.workDir = in.required<QString>(u"workDir");
    host.tools = in.optional<QMap<QString, HostTool>>(u"tools");
    // Optional like the tools, so a record without a fingerprint still decodes.
    host.hostKeyFingerprint = in.optional<QString>(u"hostKeyFingerprint");
    return host;
}

} // namespace quillmar
