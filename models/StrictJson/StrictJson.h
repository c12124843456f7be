#pragma once
// JSON text that every parser reads the same way. `parseJson` keeps the last of a repeated
// key and takes a lone surrogate escape as it stands, while other parsers keep the first,
// refuse the text or replace the unit; a peer that judges one reading and hands the bytes to
// another must refuse such text. What is refused: a key twice in one object at any depth,
// compared after unescaping ("c\u006fmmand" repeats "command"), a lone surrogate escape, and,
// when asked, a number that is not an exact double (beyond ±2^53).
//
// Thread: any; nothing here holds state.

#include <QByteArrayView>
#include <QJsonValue>

namespace quillmar::strictjson {

enum class Numbers {
    // Numbers as `parseJson` reads them.
    asParsed,
    // Only integers within ±2^53 and finite numbers no larger in magnitude.
    exact,
};

// Whether text that `parseJson` accepted has one reading only.
[[nodiscard]] bool hasOneReading(QByteArrayView text, Numbers numbers = Numbers::asParsed);

// `parseJson`'s value of text with one reading only; throws DecodingError as `parseJson`
// does, and for text with more than one reading.
[[nodiscard]] QJsonValue parse(QByteArrayView text, Numbers numbers = Numbers::asParsed);

} // namespace quillmar::strictjson
