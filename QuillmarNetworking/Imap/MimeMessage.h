#pragma once
// A message in Internet message format read for what a mail watcher needs: the subject,
// the sender and the date from its header, and its leaf body parts in order, each with its
// section number (as IMAP numbers them: "1", "2.1"), content type, file name and whether it
// is an attachment, its content decoded from base64 or quoted-printable. A forwarded message
// (message/rfc822) is read for its own parts, numbered under its section as IMAP numbers
// them ("5.1", "5.2"), so what it carries is read like any other part.
//
// Header words encoded as RFC 2047 describes and parameters as RFC 2231 describes are
// decoded; header bytes that are not UTF-8 are read as Latin-1. The reader never fails: a
// multipart without a boundary is read as one plain part, parts nested deeper than
// `kMaxDepth` and parts past `kMaxParts` are left out.

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::imap {

struct MimePart {
    QString section;
    // The Content-Type header as given ("application/pdf; name=a.pdf"); "text/plain" when none.
    QString contentType;
    std::optional<QString> fileName;
    // A part with the "attachment" disposition, or any leaf part that has a file name.
    bool isAttachment = false;
    // Decoded; none for a part without a body.
    std::optional<QByteArray> content;
};

struct MimeMessage {
    static constexpr int kMaxDepth = 32;
    static constexpr qsizetype kMaxParts = 1000;
    static constexpr qsizetype kMaxDateCharacters = 200;

    std::optional<QString> subject;
    // The From header as text: display name and address ("Ann <ann@example.com>").
    std::optional<QString> from;
    std::optional<Date> date;
    // The Date header's text (its first `kMaxDateCharacters`) when it is there but is no date
    // that can be read.
    std::optional<QString> unreadableDate;
    QList<MimePart> parts;
    // Parts nested deeper than `kMaxDepth` were left out (a forwarded message that deep is
    // kept whole as one part).
    bool nestingCut = false;

    [[nodiscard]] static MimeMessage parse(const QByteArray& raw);
    // An RFC 5322 date-time, its obsolete forms too: two- and three-digit years, the named
    // zones of the US and the military letters (read as -0000), comments and white space
    // anywhere. None when it is no date (a day, hour or zone out of range among them).
    [[nodiscard]] static std::optional<Date> parseDate(const QString& header);
};

namespace mime {

// Header text decoded from its bytes (UTF-8, else Latin-1) with its RFC 2047 encoded words.
[[nodiscard]] QString decodeHeader(const QByteArray& raw);
// The RFC 2047 encoded words of a text decoded.
[[nodiscard]] QString decodeEncodedWords(const QString& text);
[[nodiscard]] QByteArray decodeQuotedPrintable(const QByteArray& encoded);
// A header's parameters ("type/sub; name=x"), RFC 2231 forms joined and decoded; names lower case.
[[nodiscard]] QList<std::pair<QString, QString>> parameters(const QString& headerValue);
[[nodiscard]] std::optional<QString> parameter(const QString& headerValue, const QString& name);

} // namespace mime

} // namespace quillmar::imap
