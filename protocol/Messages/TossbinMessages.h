#pragma once
// The drop zone's records on the phone link: an item a side holds, and the begin of its
// relayed transfer.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QUuid>

namespace quillmar {

struct TossbinItem {
    QUuid id;
    QString name;
    qint64 size = 0;
    Date addedAt;
    bool onMac = false;

    void encode(JsonObjectWriter& out) const;
    static TossbinItem decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const { return std::tuple(id, hashing::CanonicalText{name}, size, addedAt, onMac); }
    QUILLMAR_RECORD_EQUALITY(TossbinItem)
};

struct TossbinFileBegin {
    QUuid transferID;
    QUuid itemID;
    QString filename;
    qint64 totalBytes = 0;

    void encode(JsonObjectWriter& out) const;
    static TossbinFileBegin decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(transferID, itemID, hashing::CanonicalText{filename}, totalBytes);
    }
    QUILLMAR_RECORD_EQUALITY(TossbinFileBegin)
};

} // namespace quillmar
