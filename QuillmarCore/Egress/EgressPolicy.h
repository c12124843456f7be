#pragma once
// The egress rules the proxy applies to every request of a boxed worker: the policy record
// the runtime registers per worker, host normalisation and matching, the allow/deny verdict,
// the metadata checks that refuse whatever the policy, the vetting of resolved addresses,
// and the reader of a policy given as JSON with its refusal sentences.
//
// The reader's sentences quote policy text: a caller that logs one passes it through the
// runtime's `loggable` first.
//
// Thread: pure functions over values; the host pattern is compiled once on first use.

#include "QuillmarCore/Egress/EgressIP.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::egress {

enum class EgressVerdict { ok, denied, notAllowlisted };
constexpr auto quillmarRawValues(EgressVerdict) { return rawValueList(u"ok", u"denied", u"not_allowlisted"); }

struct EgressDecision {
    bool allow = false;
    EgressVerdict verdict = EgressVerdict::denied;

    QUILLMAR_RECORD_FIELDS(EgressDecision, allow, verdict)
};

// Why a JSON policy was refused; `description()` is the sentence shown for it.
struct EgressPolicyParseError {
    enum class Kind { notAnArray, notAString, notAHostName, includesPort, invalidHostName, duplicate, overlap, notAnObject };

    Kind kind = Kind::notAnObject;
    // "allowedHosts" or "deniedHosts" (notAnArray, notAString, duplicate).
    QString field;
    // The entry after trimming (notAHostName, includesPort, invalidHostName) or the
    // normalised host (duplicate, overlap).
    QString value;

    [[nodiscard]] QString description() const;

    QUILLMAR_RECORD_FIELDS(EgressPolicyParseError, kind, field, value)
};

// One endpoint a worker is granted by itself, whatever its policy says: requests to `host`
// (normalised) on `port` go to `address` (an address text) alone, never resolved.
struct PinnedEndpoint {
    QString host;
    int port = 0;
    QString address;

    QUILLMAR_RECORD_FIELDS(PinnedEndpoint, host, port, address)
};

struct EgressPolicy {
    // Empty: every host that is not denied is allowed.
    QStringList allowedHosts;
    // Host patterns or address texts that are always refused.
    QStringList deniedHosts;
    // Refuse a host any of whose addresses lies in the blocked ranges, unless it is exempt.
    bool denyPrivateNetworks = false;
    QStringList privateNetworkAllowedHosts;

    QUILLMAR_RECORD_FIELDS(EgressPolicy, allowedHosts, deniedHosts, denyPrivateNetworks, privateNetworkAllowedHosts)

    // Both lists empty, no private-network check. A worker registered without a policy is
    // judged exactly like one with this policy.
    [[nodiscard]] static const EgressPolicy& unrestricted();

    // The two DNS names of the cloud instance-metadata service, refused with their subdomains.
    static constexpr const char16_t* kMetadataHostNames[] = {u"metadata.google.internal", u"metadata"};

    // The host part of a host, URL-like or address text, lower-cased, without port, brackets,
    // zone or trailing dot; addresses in canonical text. Empty when nothing is left.
    [[nodiscard]] static QString normalizeHost(QStringView host);
    // Equal after normalisation, or a subdomain of the pattern on whole labels.
    [[nodiscard]] static bool hostMatches(QStringView host, QStringView pattern);
    [[nodiscard]] static bool matchesAny(QStringView host, const QStringList* patterns);

    // The verdict of the host lists alone; the denied list wins over the allowed list.
    [[nodiscard]] static EgressDecision decide(QStringView host, const std::optional<EgressPolicy>& policy);
    [[nodiscard]] static bool isMetadataHost(QStringView host);
    // The metadata test first (refused, denied), then `decide`.
    [[nodiscard]] static EgressDecision evaluate(QStringView host, const std::optional<EgressPolicy>& policy);

    // Whether a request's host may be judged and resolved at all: ASCII letter-digit-hyphen
    // labels of the host pattern (253 characters at most, one trailing dot allowed) or an IP
    // literal. Refused are names a resolver would read as another host than the one judged:
    // look-alike and non-ASCII letters, controls and white space, and numeric-ending names
    // that getaddrinfo takes for an address ("127.1", "2130706433", "0x7f.0.0.1").
    [[nodiscard]] static bool isAcceptableRequestHost(QStringView host);

    // Whether the text is an address in the metadata ranges (respectively the blocked
    // ranges), directly or through the IPv4 address it embeds; false for no address.
    [[nodiscard]] static bool isMetadataAddress(QStringView address);
    [[nodiscard]] static bool isBlockedAddress(QStringView address);
    // The address to connect to among those `host` resolved to (in resolver order), or none
    // when any one of them must not be used.
    [[nodiscard]] static std::optional<QString> vetResolvedAddresses(QStringView host,
                                                                     const std::optional<EgressPolicy>& policy,
                                                                     const QStringList& addresses);

    // A policy from a JSON object with `allowedHosts` and `deniedHosts`; an undefined value is
    // an absent one. The first error met is returned and no partial policy.
    [[nodiscard]] static std::variant<EgressPolicy, EgressPolicyParseError> parse(const QJsonValue& value);
    // The normalised hosts under `key`; a missing key is an empty list.
    [[nodiscard]] static std::variant<QStringList, EgressPolicyParseError> hostList(const QString& key,
                                                                                    const QJsonObject& object);
};

} // namespace quillmar::egress
