#pragma once
// Small text helpers the record tests share (one definition, so unity builds that put several
// test files in one translation unit see no second one). A test that includes this header
// links the coding library.

#include "models/Coding/Coding.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace quillmar::tests {

// UTF-8 text as a QString.
inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The JSON object text `json` with member `key` set to the JSON text `value`, or removed when
// `value` is null; in canonical form.
inline QByteArray withMember(const QByteArray& json, const char* key, const char* value)
{
    QJsonObject object = parseJson(json).toObject();
    if (value)
        object.insert(QString::fromLatin1(key), parseJson(QByteArray(value)));
    else
        object.remove(QString::fromLatin1(key));
    return canonicalJson(object);
}

} // namespace quillmar::tests
