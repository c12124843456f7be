#pragma once
// Reading the published known-answer files (hex strings in JSON) for the tests.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

namespace quillmar::crypto::tests {

// The parsed JSON of a file under the shared test-vector folder ("full/..." for the
// complete sets).
inline QJsonDocument loadVectors(const QString& relativePath)
{
    QFile file(QStringLiteral(QUILLMAR_TESTVECTORS_DIR "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << relativePath.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(file.readAll());
}

inline QByteArray hex(const QJsonValue& value) { return QByteArray::fromHex(value.toString().toLatin1()); }

// Calls `visit(group, test)` for every test of a Wycheproof file and returns how many there were.
template <typename Visit>
int forEachWycheproofTest(const QString& relativePath, Visit visit)
{
    int count = 0;
    const QJsonArray groups = loadVectors(relativePath).object().value(u"testGroups").toArray();
    for (const QJsonValue& group : groups) {
        for (const QJsonValue& test : group.toObject().value(u"tests").toArray()) {
            visit(group.toObject(), test.toObject());
            ++count;
        }
    }
    return count;
}

inline std::string caseName(const QJsonObject& test)
{
    return "tcId " + std::to_string(test.value(u"tcId").toInt()) + " (" + test.value(u"comment").toString().toStdString() + ")";
}

} // namespace quillmar::crypto::tests
