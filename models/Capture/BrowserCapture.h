#pragma once
// A page the user sends from the browser: title, address, optionally a note, the selected
// text, the whole page and the case it is meant for. It arrives as a file in the capture drop
// folder, as the body of a loopback capture request and inside a phone-link message, always
// in this one JSON form, read tolerantly. `CaptureCase` is one open case offered to the
// browser extension.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar {

struct BrowserCapture {
    QString title;
    QString url;
    std::optional<QString> note;
    std::optional<QString> selection;
    // The whole page as HTML.
    std::optional<QString> html;
    // The case chosen: an upper-case session UUID.
    std::optional<QString> sessionID;

    // The sentence a sending device puts in the note when it leaves the page out.
    static constexpr QStringView kPageLeftOutSentence =
        u"(The page content was too large to send from this device \u2014 the address above is the source.)";

    // Something to file: a title or an address that is not blank.
    [[nodiscard]] bool hasTitleOrURL() const;
    // The trimmed title, else the address's host, else "Captured page".
    [[nodiscard]] QString displayTitle() const;
    // The note, "Source: " + address and "Selected text:\n" + selection, each when not blank,
    // joined by blank lines.
    [[nodiscard]] QString contextText() const;
    // The JSON form has at most `byteLimit` bytes (false when it cannot be encoded).
    [[nodiscard]] bool fitsWithin(qint64 byteLimit) const;
    // The copy a device sends when the whole capture is too large: no page, and a note that
    // says so.
    [[nodiscard]] BrowserCapture withoutPage() const;

    void encode(JsonObjectWriter& out) const;
    // Missing or null members take their defaults; a present member that is not a string fails.
    static BrowserCapture decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(BrowserCapture, title, url, note, selection, html, sessionID)
};

struct CaptureCase {
    // The session's upper-case UUID.
    QString id;
    QString name;

    void encode(JsonObjectWriter& out) const;
    static CaptureCase decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(CaptureCase, id, name)
};

} // namespace quillmar
