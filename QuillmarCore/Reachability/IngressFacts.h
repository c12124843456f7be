#pragma once
// What a box's provider reports about reaching the box on port 22, and what the runtime
// learned when it asked. Texts here come from provider replies: they are outside text.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::reachability {

// Outside text as it may enter a sentence: control characters and line or paragraph
// separators removed.
[[nodiscard]] QString withoutControls(QStringView text);

// One IPv4 source range admitted to TCP port 22.
struct SSHIngressRule {
    QString groupID;
    // As the provider states it, such as 203.0.113.7/32.
    QString cidr;
    // The rule's description, trimmed; empty when it has none.
    QString note;

    // The range with a trailing "/32" removed; other prefixes stay.
    [[nodiscard]] QString displayForm() const;

    QUILLMAR_RECORD_FIELDS(SSHIngressRule, groupID, cidr, note)
};

struct HostIngressFacts {
    struct RunState {
        enum class Kind { notRunning, notFound, running };
        Kind kind = Kind::running;
        // notRunning: the provider's state word ("stopped"); notFound: a clause without a
        // full stop saying the provider has no such box.
        QString text;

        [[nodiscard]] static RunState notRunning(QString word) { return {Kind::notRunning, std::move(word)}; }
        [[nodiscard]] static RunState notFound(QString clause) { return {Kind::notFound, std::move(clause)}; }
        [[nodiscard]] static RunState running() { return {Kind::running, {}}; }

        QUILLMAR_RECORD_FIELDS(RunState, kind, text)
    };

    struct Identification {
        enum class Kind { instanceID, address };
        Kind kind = Kind::instanceID;
        QString value;

        [[nodiscard]] static Identification byInstanceID(QString id) { return {Kind::instanceID, std::move(id)}; }
        [[nodiscard]] static Identification byAddress(QString address) { return {Kind::address, std::move(address)}; }

        QUILLMAR_RECORD_FIELDS(Identification, kind, value)
    };

    RunState state;
    Identification identification;
    // Without duplicates, in the provider's order.
    QStringList groupIDs;
    QList<SSHIngressRule> sshRules;
    // A port 22 permission also admits sources no address can be compared against (IPv6
    // ranges, other groups, prefix lists).
    bool opaqueSSHSources = false;

    QUILLMAR_RECORD_FIELDS(HostIngressFacts, state, identification, groupIDs, sshRules, opaqueSSHSources)
};

struct ProviderEvidence {
    enum class Kind {
        // No provider client could be built; `provider` is absent when none was known.
        noCredential,
        // The provider's client cannot report ingress facts.
        cannotInspect,
        // The provider was asked and the request failed; `detail` is the failure's text.
        askFailed,
        facts,
    };
    Kind kind = Kind::noCredential;
    // The provider's display name, such as AWS.
    std::optional<QString> provider;
    QString detail;
    HostIngressFacts facts;

    [[nodiscard]] static ProviderEvidence noCredential(std::optional<QString> provider)
    {
        return {Kind::noCredential, std::move(provider), {}, {}};
    }
    [[nodiscard]] static ProviderEvidence cannotInspect(QString provider)
    {
        return {Kind::cannotInspect, std::move(provider), {}, {}};
    }
    [[nodiscard]] static ProviderEvidence askFailed(QString provider, QString detail)
    {
        return {Kind::askFailed, std::move(provider), std::move(detail), {}};
    }
    [[nodiscard]] static ProviderEvidence fromFacts(QString provider, HostIngressFacts facts)
    {
        return {Kind::facts, std::move(provider), {}, std::move(facts)};
    }

    QUILLMAR_RECORD_FIELDS(ProviderEvidence, kind, provider, detail, facts)
};

} // namespace quillmar::reachability
