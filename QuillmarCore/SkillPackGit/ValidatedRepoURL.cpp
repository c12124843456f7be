/*
 * Turns typed text into a URL plus the git settings that go with it, or throws on the first failed
 * check. `validate` drives the rest: it parses the text, decides whether the host is an address
 * literal or a name, has the resolver look up a name, and puts each resulting address through
 * `isNonPublicAddress`. The addresses judged are the same ones that `resolvePin` writes into the
 * configuration, so the two lists must not drift apart. The two patterns at the end stand apart
 * from that path and are compiled on first use.
 */
#include "QuillmarCore/SkillPackGit/ValidatedRepoURL.h"

#include "QuillmarCore/Egress/EgressIP.h"
#include "models/Coding/Text.h"
#include "models/Skills/SkillPack.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace quillmar::skillpackgit {

namespace {

SkillPackError refused(SkillPackErrorCode code)
{
    return SkillPackError::plain(code);
}

QString withoutBrackets(const QString& host)
{
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}

// Only the first two octets are looked at.
bool isNonPublicIPv4(const QByteArray& octets)
{
    // Plain char may be signed, where 192 would read as -64 and `a >= 224` could never hold.
    const int a = quint8(octets.at(0));
    const int b = quint8(octets.at(1));
    return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254)
        || (a == 172 && b >= 16 && b <= 31) || (a == 192 && (b == 0 || b == 168))
        || (a == 198 && (b == 18 || b == 19 || b == 51)) || (a == 203 && b == 0) || a >= 224;
}

bool isNonPublicIPv6(const QByteArray& bytes)
{
    const auto at = [&bytes](int i) { return quint8(bytes.at(i)); };
    // :: and ::1 share fifteen zero bytes and differ in the last, 0 or 1.
    bool allZeroBeforeLast = true;
    for (int i = 0; i < 15; ++i)
        allZeroBeforeLast = allZeroBeforeLast && at(i) == 0;
    if (allZeroBeforeLast && at(15) <= 1)
        return true;
    // The mask 0xfe drops the lowest bit, so first bytes 0xfc and 0xfd both match.
    return (at(0) & 0xfe) == 0xfc                                   // fc00::/7
        || (at(0) == 0xfe && (at(1) & 0x80) != 0)                  // fe80::/10, fec0::/10
        || at(0) == 0xff                                            // ff00::/8
        || (at(0) == 0x20 && at(1) == 0x01 && at(2) == 0x0d && at(3) == 0xb8); // 2001:db8::/32
}

QString resolvePin(const QString& host, const QString& port, const QStringList& addresses)
{
    QStringList written;
    for (const QString& address : addresses)
        written << (address.contains(u':') ? u'[' + address + u']' : address);
    return host + u':' + port + u':' + written.join(u',');
}

// Returns the reference it was given, so the pattern must outlive the call; both callers pass a
// function-local static. A pattern that does not compile ends the process.
const QRegularExpression& compiledOnce(const QRegularExpression& pattern)
{
    if (!pattern.isValid())
        qFatal("a ref pattern does not compile: %s", qPrintable(pattern.errorString()));
    return pattern;
}

} // namespace

// Both parameters are taken by value, so they stay alive in the coroutine while it waits for the
// resolver.
QCoro::Task<ValidatedRepoURL> ValidatedRepoURL::validate(QString text, HostResolver resolver)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        throw refused(SkillPackErrorCode::urlRequired);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https")
        throw refused(SkillPackErrorCode::urlNotHTTPS);
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        throw refused(SkillPackErrorCode::urlHasCredentials);
    const QString host = withoutBrackets(url.host());
    if (host.isEmpty())
        throw refused(SkillPackErrorCode::urlHostMissing);

    const bool literal = isIPLiteral(host);
    // A name is looked up, and pinned, in the ASCII form git's transport connects to.
    const QString name = literal ? host : url.host(QUrl::EncodeUnicode);
    QStringList addresses;
    if (literal) {
        addresses << host;
    } else {
        try {
            // Whatever the resolver throws becomes this one error; its own text is dropped.
            addresses = co_await resolver.resolve(name);
        } catch (...) {
            throw refused(SkillPackErrorCode::hostUnresolvable);
        }
    }
    // An empty list would pass the loop below without a single address having been judged.
    if (addresses.isEmpty())
        throw refused(SkillPackErrorCode::hostNotPublic);
    for (const QString& address : addresses) {
        if (isNonPublicAddress(address))
            throw refused(SkillPackErrorCode::hostNotPublic);
    }

    // The pin holds for one host and port, so it must carry the URL's own port, 443 when none is
    // written.
    const QString port = QString::number(url.port(443));
    ValidatedRepoURL validated;
    validated.url = trimmed;
    validated.gitConfig.append({QStringLiteral("http.followRedirects"), QStringLiteral("false")});
    if (!literal)
        validated.gitConfig.append({QStringLiteral("http.curloptResolve"), resolvePin(name, port, addresses)});
    validated.gitConfig.append({QStringLiteral("http.proxy"), QString()});
    co_return validated;
}

bool ValidatedRepoURL::isIPLiteral(const QString& host)
{
    const QString bare = withoutBrackets(host);
    // Any colon counts, without proof of a real IPv6 address; `validate` hands such text to
    // `isNonPublicAddress`, which refuses what does not parse.
    return ipv4Octets(bare).has_value() || bare.contains(u':');
}

bool ValidatedRepoURL::isNonPublicAddress(const QString& address)
{
    const std::optional<egress::IPAddress> parsed = egress::IPAddress::parse(address);
    // Only numeric addresses are ever judged here; anything else is refused rather than
    // handed to git, which would look it up by itself.
    if (!parsed)
        return true;
    if (parsed->family == egress::IPAddress::Family::v4)
        return isNonPublicIPv4(parsed->bytes);
    if (isNonPublicIPv6(parsed->bytes))
        return true;
    const std::optional<egress::IPAddress> embedded = parsed->embeddedIPv4();
    return embedded && isNonPublicIPv4(embedded->bytes);
}

std::optional<std::array<int, 4>> ValidatedRepoURL::ipv4Octets(const QString& text)
{
    const QStringList pieces = text.split(u'.');
    // Empty pieces are kept by the split, so "1.2.3.4." gives five and is rejected.
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        QStringView piece = pieces.at(i);
        bool negative = false;
        if (piece.startsWith(u'+') || piece.startsWith(u'-')) {
            negative = piece.front() == u'-';
            piece = piece.mid(1);
        }
        if (piece.isEmpty())
            return std::nullopt;
        int value = 0;
        for (const QChar c : piece) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            // Checked after each digit, so `value` never exceeds 2559 and a long run of digits
            // cannot overflow.
            if (value > 255)
                return std::nullopt;
        }
        // "-0" reads as 0, while "-1" is rejected.
        if (negative && value != 0)
            return std::nullopt;
        octets.at(std::size_t(i)) = value;
    }
    return octets;
}

const QRegularExpression& ValidatedRepoURL::commitPattern()
{
    // Anchored at the very end: "$" alone would also match before a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[0-9a-f]{7,40}"));
    return compiledOnce(pattern);
}

const QRegularExpression& ValidatedRepoURL::refPattern()
{
    // The first character cannot be "-", so git cannot take a matching name for an option.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9._/-]{0,199}"));
    return compiledOnce(pattern);
}

} // namespace quillmar::skillpackgit
