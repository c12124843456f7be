/*
 * Parses a raw mail into its subject, sender, date and a flat list of decoded parts.
 * MimeMessage::parse() reads the top headers, then walk() goes down the tree of entities:
 * splitEntity() parts headers from body, splitMultipart() cuts a multipart into children, and
 * leaves are transfer-decoded and appended in document order with their IMAP section number.
 * Header text runs through textOf(), and encoded words through decodeCharset(), which guesses from
 * the bytes when a charset is unknown. Malformed input raises no error of its own here: it is kept
 * as it stands, skipped or left unset, and limits on count and depth bound the walk.
 */
#include "QuillmarNetworking/Imap/MimeMessage.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quillmar::imap {

namespace {

struct Entity {
    // Lower-case names and unfolded raw values, in header order.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Unset when no blank line ended the headers; set but empty when the blank line was the last
    // one.
    std::optional<QByteArray> body;

    // The first header of that name wins when there are duplicates. Keys are stored in lower case,
    // so `name` must be given in lower case.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
};

Entity splitEntity(const QByteArray& raw)
{
    Entity entity;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        qsizetype newline = raw.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? raw.size() : newline;
        QByteArray line = raw.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = newline < 0 ? raw.size() : newline + 1;
        if (line.isEmpty()) {
            entity.body = raw.mid(pos);
            return entity;
        }
        // A folded line is added with its leading blank, so "Subject: a" followed by " b" gives "a
        // b". Before any header there is nothing to extend, and the line is read as a header of
        // its own.
        if ((line.front() == ' ' || line.front() == '\t') && !entity.headers.isEmpty()) {
            entity.headers.last().second.append(line);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are passed over and don't end the headers.
        if (colon <= 0)
            continue;
        entity.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return entity;
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Stateless, so a sequence cut short at the end is an error rather than held for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(bytes);
    (void)text;
    return !decoder.hasError();
}

// A charset name as a mail may carry it; anything else (ICU's ",option" suffixes among them) is
// not a name to hand to ICU.
bool isCharsetName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    // Upper-case letters fail here, so the caller lower-cases the name first, as decodeCharset()
    // does.
    return std::all_of(name.cbegin(), name.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    });
}

// Every byte sequence a charset cannot say reads as one U+FFFD (ICU's own substitute is U+001A
// for some charsets, which a header would show as nothing).
void substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* status)
{
    // ICU also calls this when a converter is reset, closed or cloned; then there is nothing to
    // write. For the other reasons, clearing the status lets the conversion go on after the bad
    // bytes.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    static constexpr UChar kReplacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

// Through ICU's converter of that name; nothing when ICU knows no such charset. Bytes the charset
// cannot hold read as replacement characters.
std::optional<QString> decodeWithIcu(const QByteArray& bytes, const QByteArray& charset)
{
    if (!isCharsetName(charset))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.constData(), &status), &ucnv_close);
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    ucnv_setToUCallBack(converter.get(), &substituteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    QString out;
    out.reserve(bytes.size());
    std::array<UChar, 1024> chunk{};
    const char* source = bytes.constData();
    const char* const sourceEnd = source + bytes.size();
    // Converts in pieces of 1024 units. ICU moves `source` on by itself, so after a full chunk the
    // loop goes on from there. The flush argument is true since the whole input is given at once,
    // which makes a sequence cut off at the end count as bad rather than wait for more.
    for (;;) {
        UChar* target = chunk.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, sourceEnd, nullptr, true, &status);
        out.append(reinterpret_cast<const QChar*>(chunk.data()), target - chunk.data());
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            out.append(QChar::ReplacementCharacter);
        return out;
    }
}

// The order matters: UTF-8 and Latin-1 go to Qt, other names to ICU, and only when ICU has no
// converter are the bytes themselves judged: C3 A9 is valid UTF-8 and reads as é, a lone E9 isn't
// and reads as é through Latin-1. US-ASCII is read as Latin-1, so stray bytes above 7F still give
// a character.
QString decodeCharset(const QByteArray& bytes, QByteArray charset)
{
    charset = charset.trimmed().toLower();
    // An RFC 2231 language suffix on an encoded word's charset ("utf-8*en").
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset.truncate(star);
    if (charset == "utf-8" || charset == "utf8")
        return QString::fromUtf8(bytes);
    if (charset == "us-ascii" || charset == "iso-8859-1" || charset == "latin1")
        return QString::fromLatin1(bytes);
    if (std::optional<QString> text = decodeWithIcu(bytes, charset))
        return *std::move(text);
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A percent sign without two hex digits after it is kept as it is: "%41%zz" gives "A%zz".
QByteArray percentDecode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '%' && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 && hexValue(text.at(i + 2)) >= 0) {
            out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            out.append(text.at(i));
        }
    }
    return out;
}

// For raw header bytes that name no charset: UTF-8 if valid, else Latin-1, which can't fail
// because each byte is a character there.
QString textOf(const QByteArray& raw)
{
    return isValidUtf8(raw) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
}

// Splits a parameter list at semicolons outside quoted strings.
QStringList splitParameters(const QString& value)
{
    QStringList pieces;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // An escaped quote inside quotes mustn't end them, so the pair is copied whole; quotes and
        // backslashes stay in for unquote() to remove.
        if (quoted && c == u'\\' && i + 1 < value.size()) {
            current.append(c);
            current.append(value.at(++i));
            continue;
        }
        if (c == u'"')
            quoted = !quoted;
        if (c == u';' && !quoted) {
            pieces.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces.append(current);
    return pieces;
}

QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value.at(i) == u'\\' && i + 2 < value.size())
                ++i;
            out.append(value.at(i));
        }
        return out;
    }
    return value;
}

// Cuts the body at the lines that hold only the delimiter. Text before the first one is dropped
// because partStart is still -1, and text after the closing one because the function returns
// there.
QList<QByteArray> splitMultipart(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    QList<QByteArray> parts;
    qsizetype search = 0;
    qsizetype partStart = -1;
    while (search <= body.size()) {
        const qsizetype at = body.indexOf(delimiter, search);
        if (at < 0)
            break;
        // Only a delimiter at the start of a line counts; inside a line it is content.
        if (at > 0 && body.at(at - 1) != '\n') {
            search = at + 1;
            continue;
        }
        const qsizetype after = at + delimiter.size();
        const bool close = body.mid(after, 2) == "--";
        const qsizetype newline = body.indexOf('\n', after);
        const qsizetype lineEnd = newline < 0 ? body.size() : newline;
        const qsizetype restAt = after + (close ? 2 : 0);
        // A longer boundary that begins with this one is not this one's delimiter.
        if (!body.mid(restAt, std::max<qsizetype>(0, lineEnd - restAt)).trimmed().isEmpty()) {
            search = at + 1;
            continue;
        }
        if (partStart >= 0) {
            // The line break before a delimiter belongs to the delimiter. With boundary b,
            // "--b\r\nhi\r\n--b--" has partStart 5 and `at` 9, and `end` goes back to 7, leaving
            // "hi". The test against partStart keeps the length of an empty part from going
            // negative.
            qsizetype end = at;
            if (end > partStart && body.at(end - 1) == '\n')
                --end;
            if (end > partStart && body.at(end - 1) == '\r')
                --end;
            parts.append(body.mid(partStart, end - partStart));
        }
        if (close)
            return parts;
        partStart = newline < 0 ? body.size() : newline + 1;
        search = partStart;
        if (newline < 0)
            break;
    }
    // Without its closing delimiter the last part runs to the end.
    if (partStart >= 0)
        parts.append(body.mid(partStart));
    return parts;
}

// Names other than these two, 7bit and 8bit among them, leave the bytes as they are. Qt's base64
// decoder skips characters outside its alphabet, so line breaks need no removal first.
QByteArray decodeTransfer(const QByteArray& body, const QByteArray& encoding)
{
    const QByteArray name = encoding.trimmed().toLower();
    if (name == "base64")
        return QByteArray::fromBase64(body);
    if (name == "quoted-printable")
        return mime::decodeQuotedPrintable(body);
    return body;
}

// Also used on Content-Disposition, whose first piece has the same form: "Attachment; filename=a"
// gives "attachment".
QString mediaTypeOf(const QString& contentType)
{
    return contentType.section(u';', 0, 0).trimmed().toLower();
}

// The text with its comments (nested, with quoted pairs) made blanks: obsolete dates put them
// anywhere white space may go.
QString withoutComments(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (depth > 0 && c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'(') {
            ++depth;
            continue;
        }
        if (c == u')' && depth > 0) {
            // One blank stands for a whole outermost comment, so the words on both sides stay
            // apart: "1(a(b))Jan" gives "1 Jan". An unclosed comment swallows the rest.
            if (--depth == 0)
                out.append(u' ');
            continue;
        }
        if (depth == 0)
            out.append(c);
    }
    return out;
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Minutes east of UTC of a zone word: the numeric form, or one of the obsolete names.
std::optional<int> zoneMinutes(const QString& zone)
{
    if (zone.size() == 5 && (zone.front() == u'+' || zone.front() == u'-') && allDigits(QStringView(zone).mid(1))) {
        const int hours = QStringView(zone).mid(1, 2).toInt();
        const int minutes = QStringView(zone).mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "-0530" gives 5 * 60 + 30 = 330, then -330.
        const int total = hours * 60 + minutes;
        return zone.front() == u'-' ? -total : total;
    }
    struct Named {
        QStringView name;
        int hours;
    };
    static constexpr Named kNamed[] = {
        {u"UT", 0},   {u"UTC", 0},  {u"GMT", 0},  {u"EST", -5}, {u"EDT", -4}, {u"CST", -6},
        {u"CDT", -5}, {u"MST", -7}, {u"MDT", -6}, {u"PST", -8}, {u"PDT", -7},
    };
    for (const Named& named : kNamed) {
        if (zone.compare(named.name, Qt::CaseInsensitive) == 0)
            return named.hours * 60;
    }
    // The military letters (all but J) were defined with their signs reversed, so they tell
    // nothing and read as -0000.
    if (zone.size() == 1 && zone.front().isLetter() && zone.front().unicode() < 0x80
        && zone.front().toUpper() != u'J')
        return 0;
    return std::nullopt;
}

std::optional<int> monthNumber(const QString& name)
{
    static constexpr QStringView kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.compare(kMonths[i], Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return std::nullopt;
}

bool isDayName(const QString& word)
{
    static constexpr QStringView kDays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
    return std::any_of(std::begin(kDays), std::end(kDays),
                       [&](QStringView day) { return word.compare(day, Qt::CaseInsensitive) == 0; });
}

// Where an entity stands, which decides its section numbers as IMAP gives them: the message
// itself, a part of a multipart, or the message inside a message/rfc822 part.
enum class Place { message, childPart, encapsulated };

// What the recursion shares: both members refer to the MimeMessage being filled, so it must
// outlive the walk.
struct Walk {
    QList<MimePart>& out;
    bool& nestingCut;
};

// Appends the leaves below `raw` depth first, which gives document order. `section` is the
// entity's own number or, for an encapsulated message, that of the part holding it; it is empty
// for the message itself. If part 2 is a multipart, its children are 2.1 and 2.2; if it is a
// forwarded message of plain text, that text is 2.1.
void walk(const QByteArray& raw, const QString& section, Place place, int depth, Walk& into)
{
    if (into.out.size() >= MimeMessage::kMaxParts)
        return;
    const Entity entity = splitEntity(raw);
    const std::optional<QByteArray> typeHeader = entity.header("content-type");
    const QString contentType = typeHeader ? textOf(*typeHeader) : QStringLiteral("text/plain");
    const QString mediaType = mediaTypeOf(contentType);
    if (mediaType.startsWith(u"multipart/")) {
        const QString boundary = mime::parameter(contentType, QStringLiteral("boundary")).value_or(QString());
        // A multipart without a boundary can't be cut and falls through, to be stored as a single
        // part.
        if (!boundary.isEmpty()) {
            // A multipart that lies too deep is left out altogether, with nestingCut telling so,
            // while a forwarded message too deep is still stored as a part further down.
            if (depth >= MimeMessage::kMaxDepth) {
                into.nestingCut = true;
                return;
            }
            const QList<QByteArray> children = splitMultipart(entity.body.value_or(QByteArray()), boundary.toUtf8());
            const QString prefix = section.isEmpty() ? QString() : section + u'.';
            for (qsizetype i = 0; i < children.size(); ++i)
                walk(children.at(i), prefix + QString::number(i + 1), Place::childPart, depth + 1, into);
            return;
        }
    }
    // A body that is not a multipart is part 1 of a message, and "N.1" of the message in part N.
    QString own = section;
    if (place == Place::message)
        own = QStringLiteral("1");
    else if (place == Place::encapsulated)
        own = section + u".1";
    const QByteArray encoding = entity.header("content-transfer-encoding").value_or(QByteArray());
    if (mediaType == u"message/rfc822" && entity.body) {
        // A forwarded message: its own parts are read, numbered under this one's section.
        if (depth < MimeMessage::kMaxDepth) {
            // The transfer encoding is undone first, because the inner headers can be read only in
            // decoded form.
            walk(decodeTransfer(*entity.body, encoding), own, Place::encapsulated, depth + 1, into);
            return;
        }
        into.nestingCut = true;
    }
    MimePart part;
    part.section = own;
    part.contentType = contentType;
    const QString disposition = textOf(entity.header("content-disposition").value_or(QByteArray()));
    part.fileName = mime::parameter(disposition, QStringLiteral("filename"));
    // An empty filename counts as missing, so the name parameter of the Content-Type is tried
    // next.
    if (!part.fileName || part.fileName->isEmpty())
        part.fileName = mime::parameter(contentType, QStringLiteral("name"));
    // A name is enough to make an attachment, even when the disposition says inline.
    part.isAttachment = mediaTypeOf(disposition) == u"attachment" || (part.fileName && !part.fileName->isEmpty());
    if (entity.body)
        part.content = decodeTransfer(*entity.body, encoding);
    into.out.append(std::move(part));
}

} // namespace

namespace mime {

QString decodeHeader(const QByteArray& raw)
{
    return decodeEncodedWords(textOf(raw));
}

// Replaces each encoded word by its text and copies what stands around it. "=?utf-8?Q?a_b?=
// =?utf-8?Q?c?=" gives "a bc": the underscore is a blank, and the blank between the words goes.
QString decodeEncodedWords(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?="));
    QString out;
    qsizetype at = 0;
    bool previousWasWord = false;
    QRegularExpressionMatchIterator matches = word.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString between = text.mid(at, match.capturedStart() - at);
        // White space between two encoded words is not part of the text.
        if (!(previousWasWord && between.trimmed().isEmpty()))
            out += between;
        const QByteArray payload = match.captured(3).toLatin1();
        QByteArray bytes;
        if (match.captured(2).compare(u"B", Qt::CaseInsensitive) == 0) {
            bytes = QByteArray::fromBase64(payload);
        } else {
            QByteArray spaced = payload;
            // Underscores are turned before decoding, so that an encoded one, =5F, comes out as an
            // underscore.
            spaced.replace('_', ' ');
            bytes = decodeQuotedPrintable(spaced);
        }
        out += decodeCharset(bytes, match.captured(1).toLatin1());
        at = match.capturedEnd();
        previousWasWord = true;
    }
    out += text.mid(at);
    return out;
}

// An equals sign before a line end is a soft break and vanishes with it; before two hex digits it
// gives a byte. Elsewhere it is kept and the next characters are read as usual: "a=3Db=\nc=zz"
// gives "a=bc=zz".
QByteArray decodeQuotedPrintable(const QByteArray& encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 1 < encoded.size() && encoded.at(i + 1) == '\n') {
            i += 1;
            continue;
        }
        if (i + 2 < encoded.size() && encoded.at(i + 1) == '\r' && encoded.at(i + 2) == '\n') {
            i += 2;
            continue;
        }
        if (i + 2 < encoded.size() && hexValue(encoded.at(i + 1)) >= 0 && hexValue(encoded.at(i + 2)) >= 0) {
            out.append(char(hexValue(encoded.at(i + 1)) * 16 + hexValue(encoded.at(i + 2))));
            i += 2;
            continue;
        }
        out.append(c);
    }
    return out;
}

// Reads the parameters after the first semicolon, with lower-case names, and joins RFC 2231
// pieces. "x; title*0*=utf-8''%E2%82; title*1*=%AC" gives title as "€": the pieces' bytes are
// joined first and decoded once, as a character may be split between two.
QList<std::pair<QString, QString>> parameters(const QString& headerValue)
{
    struct Piece {
        int index;
        bool extended;
        QString value;
    };
    QList<std::pair<QString, QString>> plain;
    QList<std::pair<QString, QList<Piece>>> continued;
    const QStringList pieces = splitParameters(headerValue);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        const qsizetype equals = piece.indexOf(u'=');
        if (equals <= 0)
            continue;
        QString name = piece.left(equals).trimmed().toLower();
        const QString value = piece.mid(equals + 1).trimmed();
        // A trailing star marks a percent-encoded value, an inner star and number the piece's
        // place: title*1* is extended with index 1.
        bool extended = name.endsWith(u'*');
        if (extended)
            name.chop(1);
        int index = -1;
        if (const qsizetype star = name.indexOf(u'*'); star > 0) {
            bool ok = false;
            index = name.mid(star + 1).toInt(&ok);
            if (!ok || index < 0 || index > 999)
                continue;
            name.truncate(star);
        }
        // A name with only the trailing star passes this branch by and becomes a piece at index 0.
        if (index < 0 && !extended) {
            plain.append({name, decodeEncodedWords(unquote(value))});
            continue;
        }
        auto found = std::find_if(continued.begin(), continued.end(), [&](const auto& entry) { return entry.first == name; });
        if (found == continued.end()) {
            continued.append({name, {}});
            found = continued.end() - 1;
        }
        found->second.append(Piece{std::max(index, 0), extended, extended ? value : unquote(value)});
    }
    QList<std::pair<QString, QString>> out;
    for (auto& [name, list] : continued) {
        // Pieces may come in any order; the stable sort keeps equal indexes as they came.
        std::stable_sort(list.begin(), list.end(), [](const Piece& a, const Piece& b) { return a.index < b.index; });
        // The charset comes with the first piece: charset'language'percent-encoded.
        QByteArray charset;
        QByteArray bytes;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const Piece& piece = list.at(i);
            if (!piece.extended) {
                bytes += piece.value.toUtf8();
                continue;
            }
            QString value = piece.value;
            // Only piece 0 may carry charset and language. In utf-8'en'a%20b the quotes stand at 5
            // and 8, so the charset is utf-8 and the value starts at 9.
            if (i == 0 && piece.index == 0) {
                const qsizetype first = value.indexOf(u'\'');
                const qsizetype second = first < 0 ? -1 : value.indexOf(u'\'', first + 1);
                if (second > first) {
                    charset = value.left(first).toLatin1();
                    value = value.mid(second + 1);
                }
            }
            bytes += percentDecode(value.toLatin1());
        }
        out.append({name, charset.isEmpty() ? textOf(bytes) : decodeCharset(bytes, charset)});
    }
    // An RFC 2231 form wins over a plain one of the same name.
    for (const auto& entry : plain) {
        if (std::none_of(out.cbegin(), out.cend(), [&](const auto& other) { return other.first == entry.first; }))
            out.append(entry);
    }
    return out;
}

// `name` must be in lower case, as the keys are. With duplicates the first in the list is
// returned.
std::optional<QString> parameter(const QString& headerValue, const QString& name)
{
    for (const auto& [key, value] : parameters(headerValue)) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

} // namespace mime

std::optional<Date> MimeMessage::parseDate(const QString& header)
{
    // A date is a few dozen characters; a longer header is not one.
    if (header.size() > kMaxDateCharacters)
        return std::nullopt;
    QString text = withoutComments(header);
    // "Thu,1 Jan 1970 02 : 00" becomes the words Thu, a comma, 1, Jan, 1970 and 02:00, so the
    // fields can be told by position.
    text.replace(u',', QStringLiteral(" , "));
    static const QRegularExpression spacedColon(QStringLiteral("\\s*:\\s*"));
    text.replace(spacedColon, QStringLiteral(":"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);

    qsizetype at = 0;
    if (at < words.size() && isDayName(words.at(at))) {
        ++at;
        if (at < words.size() && words.at(at) == u",")
            ++at;
    }
    // Day, month, year and time are required; the zone isn't, and without it the time reads as
    // UTC.
    if (words.size() - at < 4)
        return std::nullopt;
    const QString& dayWord = words.at(at);
    const std::optional<int> month = monthNumber(words.at(at + 1));
    const QString& yearWord = words.at(at + 2);
    const QStringList clock = words.at(at + 3).split(u':');
    if (dayWord.size() > 2 || !allDigits(dayWord) || !month || !allDigits(yearWord) || yearWord.size() < 2
        || yearWord.size() > 4 || clock.size() < 2 || clock.size() > 3)
        return std::nullopt;
    for (const QString& piece : clock) {
        if (piece.size() != 2 || !allDigits(piece))
            return std::nullopt;
    }
    int year = yearWord.toInt();
    // Two digits: 00-49 are 2000-2049 and 50-99 are 1950-1999; three digits add 1900.
    if (yearWord.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearWord.size() == 3)
        year += 1900;
    if (year < 1900)
        return std::nullopt;
    const int hour = clock.at(0).toInt();
    const int minute = clock.at(1).toInt();
    // A second of 60 is a leap second; it reads as the next minute's first.
    const int second = clock.size() == 3 ? clock.at(2).toInt() : 0;
    // QDate turns down days a month lacks, such as 30 Feb.
    const QDate day(year, *month, dayWord.toInt());
    if (!day.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    int offset = 0;
    if (at + 4 < words.size()) {
        const std::optional<int> zone = zoneMinutes(words.at(at + 4));
        if (!zone)
            return std::nullopt;
        offset = *zone;
    }
    const QDateTime midnight(day, QTime(0, 0), Qt::UTC);
    // The clock time is added in seconds because QTime would refuse a second of 60. The offset is
    // subtracted, being east of UTC: 1 Jan 1970 02:00:00 +0200 is 7200 - 120 * 60 = 0.
    const qint64 seconds = midnight.toSecsSinceEpoch() + hour * 3600 + minute * 60 + second - qint64(offset) * 60;
    return Date::fromUnixSeconds(double(seconds));
}

MimeMessage MimeMessage::parse(const QByteArray& raw)
{
    MimeMessage message;
    const Entity entity = splitEntity(raw);
    if (const std::optional<QByteArray> subject = entity.header("subject"))
        message.subject = mime::decodeHeader(*subject).trimmed();
    if (const std::optional<QByteArray> from = entity.header("from"))
        message.from = mime::decodeHeader(*from).simplified();
    if (const std::optional<QByteArray> date = entity.header("date")) {
        const QString text = textOf(*date);
        message.date = parseDate(text);
        // A Date header that can't be read is kept as shortened text; without the header neither
        // field is assigned.
        if (!message.date)
            message.unreadableDate = text.left(kMaxDateCharacters).simplified();
    }
    Walk into{message.parts, message.nestingCut};
    walk(raw, QString(), Place::message, 0, into);
    return message;
}

} // namespace quillmar::imap
