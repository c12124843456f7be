#pragma once
// Small helpers shared by the record tests.

#include "models/Coding/Coding.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace quillmar::testing {

inline QString q(const char* text) { return QString::fromUtf8(text); }

// The JSON object `json` with member `key` set to the JSON text `value`, or removed when
// `value` is null.
inline QByteArray withMember(const QByteArray& json, const char* key, const char* value)
{
    QJsonObject object = parseJson(json).toObject();
    if (value)
        object.insert(QString::fromLatin1(key), parseJson(QByteArray(value)));
    else
        object.remove(QString::fromLatin1(key));
    return canonicalJson(object);
}

} // namespace quillmar::testing
