/*
 * Turns grant and delegation values into the exact JSON bytes that get signed or sent. Each
 * canonicalJSON overload pairs key names with the fields of its view, writeObject sorts and joins
 * them, and appendString encodes each text. One lone surrogate in any text makes the whole result
 * none, so no partial bytes get out. grantSigningBytes sits in front and first brings raw keys and
 * a UUID into their text forms.
 */
#include "protocol/Authority/AuthorityEndorsement.h"

#include "models/Coding/Uuid.h"

#include <algorithm>
#include <array>
#include <variant>

namespace quillmar::authority {

namespace {

using MemberValue = std::variant<const QString*, qint64>;

// Texts are held by pointer, so the view must outlive the call to writeObject. The temporary view
// in grantSigningBytes does, as it lives until the end of its full expression.
struct Member {
    QLatin1StringView key;
    MemberValue value;
};

// Appends `text` as a JSON string; false when it holds a lone surrogate, which has no UTF-8.
bool appendString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            // QString holds UTF-16, where a character above U+FFFF takes two units. Both must be
            // converted together, since half a pair has no UTF-8 form of its own.
            if (i + 1 >= size || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            out.append(QStringView(text).mid(i, 2).toUtf8());
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        } else if (c == u'"' || c == u'\\') {
            // Only the quote and the backslash get a short escape; "/" falls through to the plain
            // ASCII branch.
            out.append('\\');
            out.append(static_cast<char>(c));
        } else if (c < 0x20) {
            out.append("\\u00");
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        } else if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else {
            out.append(QStringView(text).mid(i, 1).toUtf8());
        }
    }
    out.append('"');
    return true;
}

// Takes the array by value, so sorting works on its own copy.
template <std::size_t N>
std::optional<QByteArray> writeObject(std::array<Member, N> members)
{
    // Byte order of the keys; the views list them so already, sorting keeps it a rule.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        // Compares raw bytes, independent of locale: "signature" comes before "signingKey" because
        // "a" is less than "i" at the fifth byte.
        return QByteArrayView(a.key.data(), a.key.size()) < QByteArrayView(b.key.data(), b.key.size());
    });
    QByteArray out;
    out.reserve(256);
    out.append('{');
    bool first = true;
    for (const Member& member : members) {
        if (!first)
            out.append(',');
        first = false;
        out.append('"');
        // Keys are written without escaping, so they must stay plain ASCII without quotes,
        // backslashes or control characters.
        out.append(member.key.data(), member.key.size());
        out.append("\":");
        if (const auto* text = std::get_if<const QString*>(&member.value)) {
            if (!appendString(out, **text))
                return std::nullopt;
        } else {
            out.append(QByteArray::number(std::get<qint64>(member.value)));
        }
    }
    out.append('}');
    return out;
}

} // namespace

// Base64 is pure ASCII, so the Latin-1 conversion loses nothing. A 32-byte key gives 44
// characters.
QString viewBase64(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toBase64()); }

namespace AuthorityEndorsement {

std::optional<QByteArray> canonicalJSON(const GrantSigningView& view)
{
    return writeObject(std::array<Member, 5>{{{QLatin1StringView("agreementKey"), &view.agreementKey},
                                              {QLatin1StringView("channel"), &view.channel},
                                              {QLatin1StringView("domain"), &view.domain},
                                              {QLatin1StringView("signingKey"), &view.signingKey},
                                              {QLatin1StringView("tenure"), &view.tenure}}});
}

// The domain is part of the signed bytes, so a signature made for one kind of text does not fit
// another.
std::optional<QByteArray> canonicalJSON(const DelegationSigningView& view)
{
    return writeObject(std::array<Member, 6>{{{QLatin1StringView("agreementKey"), &view.agreementKey},
                                              {QLatin1StringView("domain"), &view.domain},
                                              {QLatin1StringView("issuedAtMilliseconds"), view.issuedAtMilliseconds},
                                              {QLatin1StringView("signingKey"), &view.signingKey},
                                              {QLatin1StringView("tenure"), &view.tenure},
                                              {QLatin1StringView("workerID"), &view.workerID}}});
}

// The form for transport: it carries the signature and leaves out the domain, so these are not the
// bytes that the signature covers.
std::optional<QByteArray> canonicalJSON(const DelegationWireView& view)
{
    return writeObject(std::array<Member, 6>{{{QLatin1StringView("agreementKey"), &view.agreementKey},
                                              {QLatin1StringView("issuedAtMilliseconds"), view.issuedAtMilliseconds},
                                              {QLatin1StringView("signature"), &view.signature},
                                              {QLatin1StringView("signingKey"), &view.signingKey},
                                              {QLatin1StringView("tenure"), &view.tenure},
                                              {QLatin1StringView("workerID"), &view.workerID}}});
}

std::optional<QByteArray> grantSigningBytes(const QString& channel, const QUuid& tenure, QByteArrayView incomingAgreementKey,
                                            QByteArrayView incomingSigningKey)
{
    // The values follow the field order of GrantSigningView. All five are QString, so swapping two
    // would still compile but change the signed bytes.
    return canonicalJSON(GrantSigningView{viewBase64(incomingAgreementKey), channel, grantDomain.toString(),
                                          viewBase64(incomingSigningKey), lowerCaseUuidText(tenure)});
}

} // namespace AuthorityEndorsement

} // namespace quillmar::authority
