#pragma once
// The checks that turn the repository URL a user typed into an address git may clone from,
// and the git configuration that holds git to the addresses that passed them. In order, the
// first failing check deciding (each a `SkillPackError`): not blank (`urlRequired`), a URL
// with the scheme https in any case (`urlNotHTTPS`), no user name or password
// (`urlHasCredentials`), a host (`urlHostMissing`), a host name that resolves
// (`hostUnresolvable`), and every address public (`hostNotPublic`). An address literal is
// judged as it stands; a name is resolved once and git is pinned to those addresses through
// "http.curloptResolve", so a second lookup by git cannot lead it elsewhere. Redirects and
// proxies are turned off for the same reason.
//
// Addresses are read as libc reads them (inet_pton; brackets and a zone dropped, a mapped
// address as its IPv4 address). Not public: 0/8, 10/8, 100.64/10, 127/8, 169.254/16,
// 172.16/12, 192.0/16, 192.168/16, 198.18/15, 198.51/16, 203.0/16 and 224/3; ::, ::1,
// fc00::/7, fe80::/10, fec0::/10, ff00::/8 and 2001:db8::/32; an IPv6 address whose embedded
// IPv4 address (::/96, 64:ff9b::/96, 2002::/16) is not public; and any text that is no address.
//
// Pure functions, apart from the resolver `validate` is given; any thread may call them.

#include "QuillmarCore/SkillPackGit/GitRunner.h"
#include "QuillmarCore/SkillPackGit/HostResolver.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <array>
#include <optional>

class QRegularExpression;

namespace quillmar::skillpackgit {

struct ValidatedRepoURL {
    // The URL as typed, trimmed of white space and line breaks; nothing else rewritten.
    QString url;
    // For every network git command of this repository, in this order.
    QList<GitConfigEntry> gitConfig;

    QUILLMAR_RECORD_FIELDS(ValidatedRepoURL, url, gitConfig)

    // Throws `SkillPackError` with the first check that fails.
    [[nodiscard]] static QCoro::Task<ValidatedRepoURL> validate(QString text, HostResolver resolver);

    // A dotted quad ("01" and "+1" read as 1) or a text holding ":", once one enclosing pair of
    // brackets is dropped.
    [[nodiscard]] static bool isIPLiteral(const QString& host);
    // Whether a numeric address lies outside the public ranges (see above).
    [[nodiscard]] static bool isNonPublicAddress(const QString& address);
    // The four octets of "a.b.c.d", each a decimal number from 0 to 255 with an optional sign.
    [[nodiscard]] static std::optional<std::array<int, 4>> ipv4Octets(const QString& text);

    // A commit hash: 7 to 40 lower-case hexadecimal digits, "[0-9a-f]{7,40}" over the whole
    // text (a final line break included).
    [[nodiscard]] static const QRegularExpression& commitPattern();
    // A branch or tag name: a letter or digit, then up to 199 letters, digits, ".", "_", "/"
    // or "-", over the whole text.
    [[nodiscard]] static const QRegularExpression& refPattern();
};

} // namespace quillmar::skillpackgit
