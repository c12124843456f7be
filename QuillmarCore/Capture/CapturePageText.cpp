#include "QuillmarCore/Capture/CapturePageText.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quillmar {

namespace {

// Elements dropped with their content, as "</" + name (the end tag searched for).
constexpr std::array<QStringView, 6> kSkippedEndTags = {
    u"</script", u"</style", u"</noscript", u"</head", u"</svg", u"</template",
};

constexpr std::array<QStringView, 30> kBlockTags = {
    u"p",     u"div",  u"section", u"article", u"header", u"footer",     u"main",       u"aside",
    u"nav",   u"h1",   u"h2",      u"h3",      u"h4",     u"h5",         u"h6",         u"li",
    u"ul",    u"ol",   u"tr",      u"td",      u"th",     u"table",      u"blockquote", u"pre",
    u"br",    u"hr",   u"figure",  u"figcaption", u"form", u"label",
};

struct NamedReference {
    QStringView reference;
    char16_t replacement;
};

// In replacement order; "&amp;" last, so "&amp;lt;" stays "&lt;" and "&amp;#65;" reaches the
// numeric pass as "&#65;".
constexpr std::array<NamedReference, 10> kNamedReferences = {{
    {u"&nbsp;", u' '},
    {u"&lt;", u'<'},
    {u"&gt;", u'>'},
    {u"&quot;", u'"'},
    {u"&#39;", u'\''},
    {u"&apos;", u'\''},
    {u"&mdash;", u'\u2014'},
    {u"&ndash;", u'\u2013'},
    {u"&hellip;", u'\u2026'},
    {u"&amp;", u'&'},
}};

constexpr qsizetype kMaxNumericBody = 8;

// The lower case of one unit as far as it can reach ASCII: A-Z, and the Kelvin sign ("k").
char16_t asciiLower(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + (u'a' - u'A'));
    if (c == u'\u212A')
        return u'k';
    return c;
}

// `text` lower-cased equals the ASCII lower-case `lower`.
bool equalsLowered(QStringView text, QStringView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i].unicode()) != lower[i].unicode())
            return false;
    }
    return true;
}

// The tag's name: without one leading "/", up to the first blank, line feed, tab or "/".
QStringView tagName(QStringView inner)
{
    if (inner.startsWith(u'/'))
        inner = inner.sliced(1);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (c == u' ' || c == u'\n' || c == u'\t' || c == u'/')
            return inner.first(i);
    }
    return inner;
}

int skippedIndex(QStringView name)
{
    for (std::size_t i = 0; i < kSkippedEndTags.size(); ++i) {
        if (equalsLowered(name, kSkippedEndTags[i].sliced(2)))
            return int(i);
    }
    return -1;
}

bool isBlock(QStringView name)
{
    return std::any_of(kBlockTags.begin(), kBlockTags.end(), [name](QStringView tag) { return equalsLowered(name, tag); });
}

// Where a dropped element's end tag was found, so that no stretch of the page is searched
// twice for it: an answer from `from` holds for every later start up to where it was found.
struct EndTagSearch {
    qsizetype from = -1;
    qsizetype at = -1;

    qsizetype find(QStringView html, qsizetype start, QStringView endTag)
    {
        if (from >= 0 && start >= from && (at < 0 || at >= start))
            return at;
        from = start;
        at = html.indexOf(endTag, start, Qt::CaseInsensitive);
        return at;
    }
};

// Appends, growing by a quarter of the page at a time: the text is never longer than the page
// (a block's line feed replaces a tag of at least three units), so the buffer never holds
// more than the page, where doubling could reach twice it.
void appendGrowing(QString& out, QStringView text, qsizetype step)
{
    const qsizetype needed = out.size() + text.size();
    if (needed > out.capacity())
        out.reserve(std::max(needed, out.capacity() + step));
    out.append(text);
}

// Tags out, block breaks in: one pass over the page.
QString stripTags(QStringView html)
{
    const qsizetype n = html.size();
    const qsizetype step = std::max<qsizetype>(n / 4, 64);
    QString out;
    out.reserve(step);
    std::array<EndTagSearch, kSkippedEndTags.size()> endTags{};
    // No ">" at or after this position.
    qsizetype noCloseFrom = n;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0) {
            appendGrowing(out, html.sliced(i), step);
            break;
        }
        appendGrowing(out, html.sliced(i, open - i), step);
        const qsizetype close = open + 1 >= noCloseFrom ? -1 : html.indexOf(u'>', open + 1);
        if (close < 0) {
            appendGrowing(out, html.sliced(open), step);
            break;
        }
        const QStringView inner = html.sliced(open + 1, close - open - 1);
        const QStringView name = tagName(inner);
        i = close + 1;
        if (!inner.startsWith(u'/') && !inner.endsWith(u'/')) {
            if (const int skipped = skippedIndex(name); skipped >= 0) {
                const QStringView endTag = kSkippedEndTags[std::size_t(skipped)];
                const qsizetype end = endTags[std::size_t(skipped)].find(html, i, endTag);
                if (end >= 0) {
                    const qsizetype from = end + endTag.size();
                    const qsizetype endClose = from >= noCloseFrom ? -1 : html.indexOf(u'>', from);
                    if (endClose >= 0)
                        i = endClose + 1;
                    else
                        noCloseFrom = std::min(noCloseFrom, from);
                }
                continue;
            }
        }
        if (isBlock(name))
            appendGrowing(out, u"\n", step);
    }
    return out;
}

// Decodes in place: every reference is longer than what replaces it.
void decodeNamedInPlace(QString& text)
{
    qsizetype read = text.indexOf(u'&');
    if (read < 0)
        return;
    QChar* data = text.data();
    const qsizetype n = text.size();
    qsizetype write = read;
    while (read < n) {
        if (data[read] == u'&') {
            const QStringView rest(data + read, n - read);
            bool replaced = false;
            for (const NamedReference& named : kNamedReferences) {
                if (rest.size() >= named.reference.size()
                    && equalsLowered(rest.first(named.reference.size()), named.reference)) {
                    data[write++] = QChar(named.replacement);
                    read += named.reference.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
            data[write++] = data[read++];
            continue;
        }
        qsizetype next = QStringView(data, n).indexOf(u'&', read);
        if (next < 0)
            next = n;
        if (write != read)
            std::memmove(static_cast<void*>(data + write), data + read, std::size_t(next - read) * sizeof(QChar));
        write += next - read;
        read = next;
    }
    text.truncate(write);
}

// The body of a numeric reference ("65", "x41") as a Unicode scalar value.
std::optional<char32_t> numericValue(QStringView body)
{
    int base = 10;
    if (!body.isEmpty() && (body.front() == u'x' || body.front() == u'X')) {
        base = 16;
        body = body.sliced(1);
    }
    if (body.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : body) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}

void decodeNumericInPlace(QString& text)
{
    qsizetype read = text.indexOf(u"&#");
    if (read < 0)
        return;
    QChar* data = text.data();
    const qsizetype n = text.size();
    const QStringView all(data, n);
    qsizetype write = read;
    const auto copy = [&](qsizetype count) {
        if (write != read)
            std::memmove(static_cast<void*>(data + write), data + read, std::size_t(count) * sizeof(QChar));
        write += count;
        read += count;
    };
    while (read < n) {
        const qsizetype at = all.indexOf(u"&#", read);
        if (at < 0) {
            copy(n - read);
            break;
        }
        copy(at - read);
        // Only a ";" within reach of the longest body can end a reference; "&#" without one
        // stays as written and the search goes on after it.
        const qsizetype bodyStart = at + 2;
        const qsizetype reach = std::min(n, bodyStart + kMaxNumericBody + 1);
        qsizetype semicolon = -1;
        for (qsizetype k = bodyStart; k < reach; ++k) {
            if (data[k] == u';') {
                semicolon = k;
                break;
            }
        }
        if (semicolon < 0) {
            copy(2);
            continue;
        }
        const std::optional<char32_t> value = numericValue(all.sliced(bodyStart, semicolon - bodyStart));
        if (!value) {
            copy(semicolon + 1 - read);
            continue;
        }
        // The reference has at least four units; its character at most two.
        if (QChar::requiresSurrogates(*value)) {
            data[write++] = QChar(QChar::highSurrogate(*value));
            data[write++] = QChar(QChar::lowSurrogate(*value));
        } else {
            data[write++] = QChar(char16_t(*value));
        }
        read = semicolon + 1;
    }
    text.truncate(write);
}

bool isSpaceInLine(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }

// Collapses in place: the result is never longer than what it was made from.
void collapseInPlace(QString& text)
{
    if (text.isEmpty())
        return;
    QChar* data = text.data();
    const qsizetype n = text.size();
    qsizetype write = 0;
    bool keptLine = false;
    bool blankPending = false;
    qsizetype read = 0;
    while (read <= n) {
        qsizetype lineEnd = QStringView(data, n).indexOf(u'\n', read);
        if (lineEnd < 0)
            lineEnd = n;
        qsizetype k = read;
        while (k < lineEnd && isSpaceInLine(data[k]))
            ++k;
        if (k == lineEnd) {
            if (keptLine)
                blankPending = true;
        } else {
            if (keptLine) {
                data[write++] = u'\n';
                if (blankPending)
                    data[write++] = u'\n';
            }
            blankPending = false;
            keptLine = true;
            bool inWord = true;
            for (; k < lineEnd; ++k) {
                const QChar c = data[k];
                if (isSpaceInLine(c)) {
                    inWord = false;
                    continue;
                }
                if (!inWord) {
                    data[write++] = u' ';
                    inWord = true;
                }
                data[write++] = c;
            }
        }
        read = lineEnd + 1;
    }
    text.truncate(write);
}

// Where the text is cut so that `limit` user-perceived characters remain, or -1 when it
// has no more than that. Only a prefix is segmented (doubled until it holds the limit), so a
// long page costs no more than the part that is kept.
qsizetype graphemeCut(QStringView text, qsizetype limit)
{
    // A cluster has at least one unit.
    if (text.size() <= limit)
        return -1;
    qsizetype window = std::min(text.size(), std::max<qsizetype>(2 * limit, limit + 64));
    for (;;) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), window);
        qsizetype counted = 0;
        qsizetype position = 0;
        while (counted < limit) {
            position = finder.toNextBoundary();
            if (position < 0)
                break;
            ++counted;
        }
        // The end of a shorter prefix is a boundary of the prefix, not necessarily of the text.
        if (counted == limit && (position < window || window == text.size()))
            return position < text.size() ? position : -1;
        if (window == text.size())
            return -1;
        window = std::min(text.size(), window * 2);
    }
}

} // namespace

QString CapturePageText::htmlToText(QStringView html)
{
    QString text = stripTags(html);
    decodeNamedInPlace(text);
    decodeNumericInPlace(text);
    collapseInPlace(text);
    return text;
}

QString CapturePageText::plainText(QStringView html)
{
    return htmlToText(html);
}

QString CapturePageText::decodeEntities(QString text)
{
    decodeNamedInPlace(text);
    decodeNumericInPlace(text);
    return text;
}

QString CapturePageText::decodeNumericEntities(QString text)
{
    decodeNumericInPlace(text);
    return text;
}

QString CapturePageText::collapseWhitespace(QString text)
{
    collapseInPlace(text);
    return text;
}

QString CapturePageText::markdown(QStringView html, const QString& title, const QString& url, qsizetype limit)
{
    limit = std::max<qsizetype>(limit, 0);
    QString page = htmlToText(html);
    const qsizetype cut = graphemeCut(page, limit);
    static constexpr QStringView kNoteStart = u"\n\n<!-- quillmar-capture: text truncated at ";
    static constexpr QStringView kNoteEnd = u" characters; the full page is in the .html beside this file -->";

    const QString trimmedTitle = title.trimmed();
    const QString trimmedURL = url.trimmed();
    QString out;
    out.reserve(trimmedTitle.size() + trimmedURL.size() + 16 + (cut >= 0 ? cut + 128 : page.size() + 1));
    if (!trimmedTitle.isEmpty())
        out += u"# " + trimmedTitle + u"\n\n";
    if (!trimmedURL.isEmpty())
        out += u"Source: " + trimmedURL + u"\n\n";
    if (cut >= 0) {
        out += QStringView(page).first(cut);
        out += kNoteStart + QString::number(limit) + kNoteEnd;
    } else {
        out += page;
    }
    out += u'\n';
    return out;
}

} // namespace quillmar
