/*
 * Judges hosts twice over: by their text, against the metadata names and the policy's lists, and
 * by the addresses they resolved to, against the range tables. Host matching normalises both sides
 * on each call, so lists filled by hand match like those read from JSON. The address vetting
 * repeats the metadata and denied-list tests, because a harmless-looking name can resolve to a
 * refused address. The JSON reader is stricter than the matcher and rejects text that
 * normalisation would quietly strip. Nothing here changes shared state.
 */
#include "QuillmarCore/Egress/EgressPolicy.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quillmar::egress {
namespace {

// Each key is also the `field` text of the errors about its list.
const QString kAllowedHostsKey = QStringLiteral("allowedHosts");
const QString kDeniedHostsKey = QStringLiteral("deniedHosts");

// Dot-separated labels of 1 to 63 letters, digits and inner hyphens; no limit on the total.
const QRegularExpression& hostPattern()
{
    // A label is one character, or two outer ones around at most 61 inner ones, which makes 63.
    // The last label takes no dot, so callers remove a trailing dot before matching.
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(
            QStringLiteral("^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)*[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"),
            QRegularExpression::CaseInsensitiveOption);
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// Compares with '0' to '9' because QChar::isDigit also accepts the digits of other scripts. Empty
// text is not a number.
[[nodiscard]] bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The ranges judge an address both as it is and through the IPv4 address it embeds, so
// ::10.0.0.1, 64:ff9b::a9fe:a9fe or 2002:a9fe:a9fe::1 do not slip past the IPv4 entries.
[[nodiscard]] bool inRanges(const QList<EgressCIDR>& ranges, const IPAddress& address)
{
    if (EgressCIDR::anyContains(ranges, address))
        return true;
    const std::optional<IPAddress> embedded = address.embeddedIPv4();
    return embedded && EgressCIDR::anyContains(ranges, *embedded);
}

// False for a host name, which is not an address; names need `isMetadataHost`.
[[nodiscard]] bool parsesInto(const QList<EgressCIDR>& ranges, QStringView text)
{
    const std::optional<IPAddress> address = IPAddress::parse(text);
    return address && inRanges(ranges, *address);
}

[[nodiscard]] EgressPolicyParseError parseError(EgressPolicyParseError::Kind kind, QString field, QString value = {})
{
    return EgressPolicyParseError{kind, std::move(field), std::move(value)};
}

} // namespace

QString EgressPolicyParseError::description() const
{
    switch (kind) {
    case Kind::notAnArray:
        return field + QStringLiteral(" must be an array of host names");
    case Kind::notAString:
        return field + QStringLiteral(" must contain only host names");
    case Kind::notAHostName:
        return value + QStringLiteral(" is not a host name; omit schemes, wildcards, ports, paths, and credentials");
    case Kind::includesPort:
        return value + QStringLiteral(" includes a port; enter a host name only");
    case Kind::invalidHostName:
        return value + QStringLiteral(" is not a valid host name");
    case Kind::duplicate:
        return field + QStringLiteral(" contains duplicate host ") + value;
    case Kind::overlap:
        return value + QStringLiteral(" cannot appear in both allowedHosts and deniedHosts");
    // Leaves the switch for the shared sentence below, which names no field or value.
    case Kind::notAnObject:
        break;
    }
    return QStringLiteral("egress requires { allowedHosts, deniedHosts }");
}

const EgressPolicy& EgressPolicy::unrestricted()
{
    static const EgressPolicy policy;
    return policy;
}

QString EgressPolicy::normalizeHost(QStringView host)
{
    const QString lowered = trimEgressSpace(host).toString().toLower();
    QStringView text(lowered);
    // "*.example.com" and "example.com" become the same pattern, which covers the domain itself
    // and its subdomains.
    if (text.startsWith(u"*."))
        text = text.sliced(2);
    if (const qsizetype scheme = text.indexOf(u"://"); scheme >= 0)
        text = text.sliced(scheme + 3);
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0)
        text = text.sliced(at + 1);
    for (const QChar cut : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
        if (const qsizetype at = text.indexOf(cut); at >= 0)
            text = text.first(at);
    }
    // Whatever follows the closing bracket, such as the port in "[::1]:443", is dropped with it.
    // Without a closing bracket only the opening one goes.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        text = close >= 0 ? text.sliced(1, close - 1) : text.sliced(1);
    } else if (text.count(u':') == 1) {
        // A single colon can only precede a port, since an IPv6 literal has at least two; "::1"
        // therefore passes through whole.
        const qsizetype colon = text.indexOf(u':');
        if (isAsciiDigits(text.sliced(colon + 1)))
            text = text.first(colon);
    }
    if (text.endsWith(u'.'))
        text.chop(1);
    if (text.isEmpty())
        return QString();
    if (const std::optional<IPAddress> address = IPAddress::parse(text))
        return address->canonicalText();
    return text.toString();
}

bool EgressPolicy::hostMatches(QStringView host, QStringView pattern)
{
    const QString h = normalizeHost(host);
    const QString p = normalizeHost(pattern);
    // Without this test two texts that both normalise to nothing would count as equal.
    if (h.isEmpty() || p.isEmpty())
        return false;
    // Whole labels only: example.com covers api.example.com, never badexample.com.
    return h == p || (h.size() > p.size() && h.endsWith(p) && h[h.size() - p.size() - 1] == u'.');
}

// A null or empty list matches nothing; what an empty list means is left to the caller.
bool EgressPolicy::matchesAny(QStringView host, const QStringList* patterns)
{
    if (!patterns)
        return false;
    return std::any_of(patterns->begin(), patterns->end(),
                       [host](const QString& pattern) { return !pattern.isEmpty() && hostMatches(host, pattern); });
}

EgressDecision EgressPolicy::decide(QStringView host, const std::optional<EgressPolicy>& policy)
{
    if (!policy)
        return {true, EgressVerdict::ok};
    if (matchesAny(host, &policy->deniedHosts))
        return {false, EgressVerdict::denied};
    // The empty list needs its own test, because `matchesAny` is false for it.
    if (policy->allowedHosts.isEmpty() || matchesAny(host, &policy->allowedHosts))
        return {true, EgressVerdict::ok};
    return {false, EgressVerdict::notAllowlisted};
}

// Expects a bare host: it removes outer white space, brackets and one trailing dot, but no scheme,
// port or path.
bool EgressPolicy::isMetadataHost(QStringView host)
{
    const QString lowered = trimEgressSpace(host).toString().toLower();
    QStringView text(lowered);
    if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']'))
        text = text.sliced(1, text.size() - 2);
    if (text.endsWith(u'.'))
        text.chop(1);
    // An address is settled by the ranges alone; the names below are compared only for other text.
    if (const std::optional<IPAddress> address = IPAddress::parse(text))
        return inRanges(EgressCIDR::metadataRanges(), *address);
    return std::any_of(std::begin(kMetadataHostNames), std::end(kMetadataHostNames), [text](const char16_t* name) {
        const QStringView n(name);
        return text == n || (text.size() > n.size() && text.endsWith(n) && text[text.size() - n.size() - 1] == u'.');
    });
}

EgressDecision EgressPolicy::evaluate(QStringView host, const std::optional<EgressPolicy>& policy)
{
    // Comes before the policy so that neither an allowed-list entry nor a missing policy can open
    // the metadata service.
    if (isMetadataHost(host))
        return {false, EgressVerdict::denied};
    return decide(host, policy);
}

bool EgressPolicy::isAcceptableRequestHost(QStringView host)
{
    // Only printable ASCII, and lower-casing by ASCII alone: a Unicode letter that folds to
    // an ASCII one, a fullwidth dot or a look-alike letter would be judged as one host here
    // and reach another through the resolver.
    QString lowered;
    lowered.reserve(host.size());
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
        lowered.append(c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 0x20) : c);
    }
    if (IPAddress::parse(lowered))
        return true;
    QStringView name(lowered);
    // Removes one dot only; "example.com.." still ends in a dot and fails the pattern.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253 || !hostPattern().match(name).hasMatch())
        return false;
    // getaddrinfo reads "127.1", "2130706433", "0x7f.0.0.1" or "0177.0.0.1" as an address
    // that inet_pton refuses, so such a name would pass the address checks as a name.
    const QStringView last = name.sliced(name.lastIndexOf(u'.') + 1);
    // Only the last label counts, so "1.example.com" passes and "0177.0.0.1" does not. Without a
    // dot lastIndexOf gives -1 and the whole name is tested, which catches "2130706433".
    // Lower-casing above makes "0X" read as "0x".
    return !isAsciiDigits(last) && !last.startsWith(u"0x");
}

bool EgressPolicy::isMetadataAddress(QStringView address)
{
    return parsesInto(EgressCIDR::metadataRanges(), address);
}

// Every metadata range also lies within a blocked one (fd00:ec2::254 is inside fc00::/7), so this
// is true for metadata addresses too.
bool EgressPolicy::isBlockedAddress(QStringView address)
{
    return parsesInto(EgressCIDR::blockedRanges(), address);
}

std::optional<QString> EgressPolicy::vetResolvedAddresses(QStringView host, const std::optional<EgressPolicy>& policy,
                                                          const QStringList& addresses)
{
    if (addresses.isEmpty())
        return std::nullopt;
    // The exemption goes by the host's name and lifts only this check; the metadata ranges and the
    // denied list still apply to an exempt host.
    const bool privateCheck =
        policy && policy->denyPrivateNetworks && !matchesAny(host, &policy->privateNetworkAllowedHosts);
    // One bad address refuses the host: the connection goes to the first address, and a
    // resolver may hand out the others next time.
    for (const QString& text : addresses) {
        const std::optional<IPAddress> address = IPAddress::parse(text);
        if (address && inRanges(EgressCIDR::metadataRanges(), *address))
            return std::nullopt;
        // Lets a denied address refuse every name that resolves to it, even when the name itself
        // is on no list.
        if (policy && matchesAny(text, &policy->deniedHosts))
            return std::nullopt;
        if (privateCheck && address && inRanges(EgressCIDR::blockedRanges(), *address))
            return std::nullopt;
    }
    return addresses.first();
}

// Checks the raw entry before normalising it, and returns at the first error. Hosts keep their
// order in the JSON array.
std::variant<QStringList, EgressPolicyParseError> EgressPolicy::hostList(const QString& key, const QJsonObject& object)
{
    using Kind = EgressPolicyParseError::Kind;
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return QStringList();
    if (!found->isArray())
        return parseError(Kind::notAnArray, key);
    const QJsonArray entries = found->toArray();
    QStringList hosts;
    QSet<QString> taken;
    hosts.reserve(entries.size());
    for (const QJsonValue& element : entries) {
        if (!element.isString())
            return parseError(Kind::notAString, key);
        const QString raw = element.toString();
        const QString entry = trimEgressSpace(raw).toString();
        // A blank entry is skipped rather than reported.
        if (entry.isEmpty())
            continue;
        // The ends are already trimmed of spaces and tabs, so this finds inner white space and
        // also line breaks at the ends, which the trimming leaves.
        if (std::any_of(entry.begin(), entry.end(), [](QChar c) { return c.isSpace(); }))
            return parseError(Kind::notAHostName, QString(), entry);
        for (const QStringView marker : {u"*", u"://", u"/", u"?", u"#", u"@"}) {
            if (entry.contains(marker))
                return parseError(Kind::notAHostName, QString(), entry);
        }
        const qsizetype colons = entry.count(u':');
        if (colons == 1)
            return parseError(Kind::includesPort, QString(), entry);
        // What is left to normalise here is letter case, brackets, a zone, a trailing dot and the
        // spelling of an address.
        const QString host = normalizeHost(entry);
        // An entry of "." ends up here, since the trailing dot is all it has.
        if (host.isEmpty())
            return parseError(Kind::invalidHostName, QString(), entry);
        // Entries with two or more colons are IPv6 literals, bare or bracketed.
        if (colons == 0 && !hostPattern().match(host).hasMatch())
            return parseError(Kind::invalidHostName, QString(), entry);
        // Compared after normalisation, so "Example.com." and "example.com" are duplicates.
        if (taken.contains(host))
            return parseError(Kind::duplicate, key, host);
        taken.insert(host);
        hosts.append(host);
    }
    return hosts;
}

std::variant<EgressPolicy, EgressPolicyParseError> EgressPolicy::parse(const QJsonValue& value)
{
    if (!value.isObject())
        return parseError(EgressPolicyParseError::Kind::notAnObject, QString());
    const QJsonObject object = value.toObject();
    // The allowed list is read first, so its error is the one returned when both lists are wrong.
    auto allowed = hostList(kAllowedHostsKey, object);
    if (auto* error = std::get_if<EgressPolicyParseError>(&allowed))
        return *error;
    auto denied = hostList(kDeniedHostsKey, object);
    if (auto* error = std::get_if<EgressPolicyParseError>(&denied))
        return *error;
    // Only the two lists come from JSON; the private-network check stays off and its exemptions
    // stay empty, and other keys are ignored.
    EgressPolicy policy;
    policy.allowedHosts = std::get<QStringList>(std::move(allowed));
    policy.deniedHosts = std::get<QStringList>(std::move(denied));
    // Only equal normalised hosts overlap. Allowing example.com while denying api.example.com is
    // accepted, and `decide` then refuses that subdomain.
    const QSet<QString> deniedSet(policy.deniedHosts.begin(), policy.deniedHosts.end());
    for (const QString& host : policy.allowedHosts) {
        if (deniedSet.contains(host))
            return parseError(EgressPolicyParseError::Kind::overlap, QString(), host);
    }
    return policy;
}

} // namespace quillmar::egress
