/*
 * Turns a page sent from the browser into a title to show, a block of context text and JSON, and
 * back from JSON. Optional texts go through the same trim-or-skip step, so a field of spaces
 * counts as absent wherever text is built. A sender can measure the encoded form and, when it is
 * over the limit, switch to a copy that has lost its HTML.
 */
#include "models/Capture/BrowserCapture.h"

#include "models/Coding/Text.h"

#include <QStringList>
#include <QUrl>

namespace quillmar {

bool BrowserCapture::hasTitleOrURL() const
{
    return !text::isBlank(title) || !text::isBlank(url);
}

QString BrowserCapture::displayTitle() const
{
    if (auto trimmed = text::trimmedUnlessBlank(title))
        return *trimmed;
    // An address with no scheme, such as "example.com/a", parses as a bare path with an empty
    // host, so it ends at the fixed text below.
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.host().isEmpty())
        return parsed.host();
    return QStringLiteral("Captured page");
}

QString BrowserCapture::contextText() const
{
    QStringList paragraphs;
    if (auto trimmed = text::trimmedUnlessBlank(note))
        paragraphs.append(*trimmed);
    if (auto trimmed = text::trimmedUnlessBlank(url))
        paragraphs.append(u"Source: " + *trimmed);
    if (auto trimmed = text::trimmedUnlessBlank(selection))
        paragraphs.append(u"Selected text:\n" + *trimmed);
    return paragraphs.join(u"\n\n");
}

bool BrowserCapture::fitsWithin(qint64 byteLimit) const
{
    try {
        return encodeJson(*this).size() <= byteLimit;
    } catch (const EncodingError&) {
        return false;
    }
}

BrowserCapture BrowserCapture::withoutPage() const
{
    BrowserCapture copy = *this;
    // Only the HTML goes; a long selection stays, so the copy can still exceed a limit. The user's
    // note comes first, and a blank one leaves the sentence alone.
    copy.html = std::nullopt;
    QStringList parts;
    if (auto trimmed = text::trimmedUnlessBlank(note))
        parts.append(*trimmed);
    parts.append(kPageLeftOutSentence.toString());
    copy.note = parts.join(u"\n\n");
    return copy;
}

void BrowserCapture::encode(JsonObjectWriter& out) const
{
    out.write(u"title", title);
    out.write(u"url", url);
    out.write(u"note", note);
    out.write(u"selection", selection);
    out.write(u"html", html);
    out.write(u"sessionID", sessionID);
}

BrowserCapture BrowserCapture::decode(const JsonObjectReader& in)
{
    BrowserCapture c;
    // A missing title or address decodes to empty text, not a failure; hasTitleOrURL() tells such
    // a capture apart.
    c.title = in.defaulted<QString>(u"title", {});
    c.url = in.defaulted<QString>(u"url", {});
    c.note = in.optional<QString>(u"note");
    c.selection = in.optional<QString>(u"selection");
    c.html = in.optional<QString>(u"html");
    c.sessionID = in.optional<QString>(u"sessionID");
    return c;
}

void CaptureCase::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
}

CaptureCase CaptureCase::decode(const JsonObjectReader& in)
{
    return CaptureCase{in.required<QString>(u"id"), in.required<QString>(u"name")};
}

} // namespace quillmar
