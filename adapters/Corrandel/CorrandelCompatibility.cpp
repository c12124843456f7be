#include "adapters/Corrandel/CorrandelCompatibility.h"

#include "adapters/Corrandel/CorrandelWire.h"

namespace quillmar::corrandel {

CorrandelCompatibility::Verdict CorrandelCompatibility::verdict(const CorrandelServerIdentity& identity, qint64 expected)
{
    const qint64 found = identity.protocolVersion;
    if (found == expected)
        return Verdict::usable();
    if (found > expected)
        return Verdict::serverAhead(found, expected);
    return Verdict::serverBehind(found, expected);
}

std::optional<QString> CorrandelCompatibility::explanation(const Verdict& verdict, const QString& host)
{
    const auto sentence = [&](qint64 found, qint64 expected, QStringView closing) -> QString {
        return QStringLiteral("corrandel on ") + host + QStringLiteral(" speaks protocol ") + QString::number(found)
               + QStringLiteral("; this build of Quillmar speaks ") + QString::number(expected) + closing;
    };
    if (const auto* behind = std::get_if<Verdict::ServerBehind>(&verdict.value))
        return sentence(behind->found, behind->expected, u". Upgrade corrandel on the host and restart its server.");
    if (const auto* ahead = std::get_if<Verdict::ServerAhead>(&verdict.value))
        return sentence(ahead->found, ahead->expected,
                        u". Quillmar is the side that needs updating \u2014 leave the host alone.");
    return std::nullopt;
}

} // namespace quillmar::corrandel
