#include "adapters/Terminal/TerminalSignalSanitizer.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace quillmar::terminal {

namespace {

constexpr char16_t kEscape = 0x1b;
constexpr char16_t kBell = 0x07;
constexpr char16_t kEllipsis = 0x2026;

// Scalars that stand for one space: the C0 controls, DEL and the C1 controls, and besides
// them the line and paragraph separators (they would break a one-line title on the phone)
// and the bidirectional marks, embeddings, overrides and isolates (they would let a program
// show a reordered, misleading title or folder).
constexpr bool isSpaceControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Code units of the scalar that starts at `i` (a lone surrogate counts as one).
qsizetype scalarLength(QStringView text, qsizetype i)
{
    return QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())
        ? 2
        : 1;
}

// Past a control sequence whose introducer ends before `i`: up to and including its final
// byte (U+0040 to U+007E), or the end.
qsizetype skipControlSequence(QStringView text, qsizetype i)
{
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x40 && c <= 0x7e)
            return i + 1;
    }
    return i;
}

// Past an operating-system command whose introducer ends before `i`: up to and including a
// BEL or an ESC "\" (another ESC belongs to the command), or the end.
qsizetype skipOperatingSystemCommand(QStringView text, qsizetype i)
{
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == kBell)
            return i + 1;
        if (c == kEscape && i + 1 < text.size() && text[i + 1] == u'\\')
            return i + 2;
    }
    return i;
}

QList<QStringView> split(QStringView text, QChar separator)
{
    return text.split(separator, Qt::KeepEmptyParts);
}

// The field before the next ";" of `rest`, or all of it; `rest` becomes what follows the ";",
// or a null view when there was none.
QStringView nextField(QStringView& rest)
{
    // The fields are a few characters long: a plain walk beats a call to a vectorised search.
    const char16_t* const begin = rest.utf16();
    const char16_t* const end = begin + rest.size();
    const char16_t* const found = std::find(begin, end, u';');
    if (found == end)
        return std::exchange(rest, QStringView());
    const qsizetype separator = found - begin;
    const QStringView field = rest.first(separator);
    rest = rest.sliced(separator + 1);
    return field;
}

bool isBase64Character(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'
        || c == u'=';
}

// Percent escapes removed; none when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = text::hexDigitValue(static_cast<unsigned char>(utf8[i + 1]));
        const int low = text::hexDigitValue(static_cast<unsigned char>(utf8[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// Where each character of the text ends. Qt 6.4's grapheme finder can put a boundary inside
// a surrogate pair (after U+0F88, for one); such a boundary is none here, so a cut never
// leaves half a scalar.
QList<qsizetype> characterEnds(QStringView text)
{
    QList<qsizetype> ends;
    qsizetype end = 0;
    for (const QStringView character : text::characters(text)) {
        end += character.size();
        if (end < text.size() && text[end].isLowSurrogate() && text[end - 1].isHighSurrogate())
            continue;
        ends.append(end);
    }
    return ends;
}

TerminalSignalSanitizer::ProgressState stateForCode(char16_t digit)
{
    return static_cast<TerminalSignalSanitizer::ProgressState>(digit - u'0');
}

} // namespace

QString TerminalSignalSanitizer::clean(QStringView text, qsizetype maxLength)
{
    // Steps one and two in one pass: a space is only written once a later scalar shows it
    // is neither part of a run nor at an end.
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t unit = text[i].unicode();
        if (unit == kEscape) {
            if (i + 1 == size)
                break;
            const char16_t next = text[i + 1].unicode();
            if (next == u'[')
                i = skipControlSequence(text, i + 2);
            else if (next == u']')
                i = skipOperatingSystemCommand(text, i + 2);
            else
                i += 1 + scalarLength(text, i + 1);
            pendingSpace = true;
            continue;
        }
        const qsizetype length = scalarLength(text, i);
        if (length == 1 && (unit == u' ' || isSpaceControl(unit))) {
            pendingSpace = true;
            ++i;
            continue;
        }
        if (pendingSpace && !out.isEmpty())
            out.append(u' ');
        pendingSpace = false;
        if (length == 2)
            out.append(text.sliced(i, 2));
        else if (QChar::isSurrogate(unit))
            out.append(QChar(QChar::ReplacementCharacter)); // not a scalar: a QString may hold one, a terminal never sends one
        else
            out.append(QChar(unit));
        i += length;
    }

    // A text has at most as many characters as code units, so most texts need no count.
    const qsizetype limit = std::max<qsizetype>(maxLength, 0);
    if (out.size() <= limit)
        return out;
    const QList<qsizetype> ends = characterEnds(out);
    if (ends.size() <= limit)
        return out;
    if (limit < 2) {
        if (limit == 0)
            return {};
        // A first character may end in a space (a prepended mark joins the space after it);
        // trimmed, so that cleaning the result again gives it back.
        QString first = out.left(ends[0]);
        while (first.endsWith(u' '))
            first.chop(1);
        return first;
    }
    QString cut = out.left(ends[limit - 2]);
    cut.append(QChar(kEllipsis));
    return cut;
}

std::optional<TerminalSignalSanitizer::Progress> TerminalSignalSanitizer::progressReport(QStringView payload)
{
    // "4;state[;percent[;…]]", the fields cut where they lie: a terminal's output carries
    // these often, and a list of them would cost an allocation each time.
    QStringView rest = payload;
    const QStringView kind = nextField(rest);
    if (!rest.data() || kind != u"4")
        return std::nullopt;
    const QStringView code = nextField(rest);
    if (code.size() != 1 || code[0] < u'0' || code[0] > u'4')
        return std::nullopt;
    std::optional<quint8> value;
    const bool hasValue = rest.data() != nullptr;
    const QStringView percent = hasValue ? nextField(rest) : QStringView();
    if (hasValue && !percent.isEmpty()) {
        // A number beyond 64 bits is no number: the report is absent rather than wrapped.
        const std::optional<qint64> number = stringmap::parseDecimal(percent);
        if (!number)
            return std::nullopt;
        value = static_cast<quint8>(std::clamp<qint64>(*number, 0, 100));
    }
    const ProgressState state = stateForCode(code[0].unicode());
    switch (state) {
    case ProgressState::remove:
    case ProgressState::indeterminate:
        return Progress{state, std::nullopt};
    case ProgressState::set:
        return Progress{state, value.value_or(0)};
    case ProgressState::error:
    case ProgressState::pause:
        return Progress{state, value};
    }
    return std::nullopt;
}

std::optional<TerminalSignalSanitizer::Notification> TerminalSignalSanitizer::osc9Notification(QStringView payload)
{
    if (progressReport(payload))
        return std::nullopt;
    QString body = clean(payload, maxBodyLength);
    if (body.isEmpty())
        return std::nullopt;
    return Notification{QString(), std::move(body)};
}

std::optional<TerminalSignalSanitizer::Notification> TerminalSignalSanitizer::osc777Notification(QStringView payload)
{
    const QList<QStringView> pieces = split(payload, u';');
    if (pieces.size() < 3 || pieces[0] != u"notify")
        return std::nullopt;
    QString title = clean(pieces[1], maxTitleLength);
    // The body is everything after the second separator, semicolons included.
    const qsizetype bodyStart = pieces[0].size() + 1 + pieces[1].size() + 1;
    QString body = clean(payload.sliced(bodyStart), maxBodyLength);
    if (title.isEmpty() && body.isEmpty())
        return std::nullopt;
    return Notification{std::move(title), std::move(body)};
}

std::optional<QString> TerminalSignalSanitizer::directory(QStringView payload)
{
    QString path = text::trimmed(payload.toString());
    if (path.isEmpty())
        return std::nullopt;
    const QUrl url(path, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        if (url.scheme().compare(u"file", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        path = url.path(QUrl::FullyEncoded);
    }
    if (!path.startsWith(u'/'))
        return std::nullopt;
    if (std::optional<QString> decoded = percentDecoded(path))
        path = std::move(*decoded);
    QString cleaned = clean(path, maxPathLength);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

std::optional<TerminalSignalSanitizer::ClipboardRequest> TerminalSignalSanitizer::clipboard(QStringView payload)
{
    const qsizetype separator = payload.indexOf(u';');
    if (separator < 0)
        return std::nullopt;
    const QStringView data = payload.sliced(separator + 1);
    if (data == u"?")
        return ClipboardReadRequest{};
    if (data.isEmpty())
        return std::nullopt;

    QByteArray base64;
    base64.reserve(data.size());
    for (const QChar c : data) {
        if (isBase64Character(c.unicode()))
            base64.append(static_cast<char>(c.unicode()));
    }
    // Whole groups of four, padding only at the end.
    if (base64.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < base64.size() && base64.at(base64.size() - 1 - padding) == '=')
        ++padding;
    const qsizetype firstPad = base64.indexOf('=');
    if (padding > 2 || (firstPad >= 0 && firstPad != base64.size() - padding))
        return std::nullopt;
    // Too many bytes is refused before anything is decoded.
    if (base64.size() / 4 * 3 - padding > maxClipboardBytes)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    std::optional<QString> text = clipboardText(*decoded);
    if (!text)
        return std::nullopt;
    return ClipboardWrite{std::move(*text)};
}

std::optional<QString> TerminalSignalSanitizer::clipboardText(QByteArrayView bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxClipboardBytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QUrl> TerminalSignalSanitizer::link(QStringView text)
{
    const QString trimmed = text::trimmed(text.toString());
    if (trimmed.isEmpty())
        return std::nullopt;
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme.compare(u"http", Qt::CaseInsensitive) != 0 && scheme.compare(u"https", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString TerminalSignalSanitizer::shortenedPath(QStringView path)
{
    const QList<QStringView> pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return path.toString();
    return QString(QChar(kEllipsis)) + u'/' + pieces[pieces.size() - 2] + u'/' + pieces.back();
}

QString TerminalSignalSanitizer::shortText(QStringView text)
{
    return clean(text, maxShortTextLength);
}

} // namespace quillmar::terminal
