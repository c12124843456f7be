#pragma once
// Reading what an IMAP server sends: `ImapResponseReader` cuts the byte stream into whole
// responses (a line, and for each literal "{n}" at a line's end, its n bytes and the line
// that follows), and `ImapResponse` reads one of them: continuation, untagged or tagged,
// its status and response code, and the values of data responses (atoms, strings,
// literals, NIL and parenthesised lists).
//
// Limits keep a hostile server from exhausting memory: a line is at most `maxLineBytes`,
// and literals are kept up to `maxLiteralBytes` in all per response; a longer literal is
// read past and dropped, its value marked as such.

#include "QuillmarNetworking/Imap/ImapError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace quillmar::imap {

struct ImapLiteral {
    QByteArray bytes;
    qint64 announced = 0;
    // Over the limit: read past, nothing kept.
    bool dropped = false;
};

// One whole response as received: `lines.size() == literals.size() + 1`, literal i following
// line i (which ends with its "{n}").
struct ImapResponseUnit {
    QList<QByteArray> lines;
    QList<ImapLiteral> literals;
};

class ImapResponseReader {
public:
    static constexpr qsizetype kDefaultMaxLineBytes = 256 * 1024;

    explicit ImapResponseReader(qint64 maxLiteralBytes, qsizetype maxLineBytes = kDefaultMaxLineBytes);

    void feed(const QByteArray& bytes);
    // The next whole response; none until more bytes come. Throws `ImapError` (protocol) on a
    // line that is too long or a literal size that cannot be read.
    [[nodiscard]] std::optional<ImapResponseUnit> next();
    // Whether a response has begun but is not whole (for telling a cut reply at the end).
    [[nodiscard]] bool inResponse() const;

private:
    qint64 m_maxLiteral;
    qsizetype m_maxLine;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    qsizetype m_scanned = 0;
    ImapResponseUnit m_unit;
    bool m_inLiteral = false;
    qint64 m_literalLeft = 0;
    qint64 m_keptBytes = 0;
    ImapLiteral m_literal;
};

struct ImapValue {
    enum class Kind { atom, string, list, nil };
    Kind kind = Kind::nil;
    // An atom's or a string's bytes.
    QByteArray text;
    QList<ImapValue> items;
    // A literal over the limit (`text` empty).
    bool dropped = false;
    qint64 announced = 0;

    [[nodiscard]] std::optional<qint64> number() const;
};

class ImapResponse {
public:
    enum class Kind { continuation, untagged, tagged };

    // Throws `ImapError` (protocol) when the response's first line has no readable form.
    explicit ImapResponse(ImapResponseUnit unit);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QByteArray& tag() const { return m_tag; }
    // The upper-cased status (OK, NO, BAD, BYE, PREAUTH) or data name (FETCH, STATUS, EXISTS,
    // CAPABILITY, …).
    [[nodiscard]] const QByteArray& name() const { return m_name; }
    // The number before the name of an untagged "* n FETCH", "* n EXISTS".
    [[nodiscard]] std::optional<qint64> number() const { return m_number; }
    [[nodiscard]] bool isStatus() const;
    // A status response's bracketed code, upper-cased ("UIDNEXT"), and its argument text.
    [[nodiscard]] const QByteArray& code() const { return m_code; }
    [[nodiscard]] const QByteArray& codeArgument() const { return m_codeArgument; }
    // The status text (the code included), as readable text for a description.
    [[nodiscard]] QString statusText() const;
    // The values after the name of a data response. Throws `ImapError` (protocol).
    [[nodiscard]] QList<ImapValue> values() const;

private:
    ImapResponseUnit m_unit;
    Kind m_kind = Kind::untagged;
    QByteArray m_tag;
    QByteArray m_name;
    std::optional<qint64> m_number;
    qsizetype m_restAt = 0;
    QByteArray m_code;
    QByteArray m_codeArgument;
};

} // namespace quillmar::imap
