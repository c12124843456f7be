#pragma once
// One check for a record's equality, hash and JSON form, field by field:
//
//     checkFieldChanges(sample(), {
//         {"id", [](Flow& f) { f.id = QUuid::createUuid(); }},
//         {"name", [](Flow& f) { f.name += u'x'; }},
//         ...
//     });
//
// The sample must equal a copy of itself, hash like it and read back from its JSON as itself.
// Then each change, applied to a copy, must make the record differ from the sample, change its
// hash (unless the change is marked `hashMayCollide`, for a collision the test documents) and
// survive a JSON round trip as the changed record. For a record that declares its members with
// QUILLMAR_RECORD_FIELDS every member in its list must be changed by some entry, so a member added later
// without a change here fails the test.
//
// Round trips use the wire form unless the options say otherwise; a record without a JSON
// form skips them. Each round trip also reads the text straight from its bytes and through its
// QJsonValue and expects the same record; the sample's text, changed member by member at
// every depth (removed, null, values of each JSON type, a repeated key), must give both the
// same record or the same refusal, kind, path and description alike. A test that includes
// this header links the coding library.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <gtest/gtest.h>

#include <QHashFunctions>
#include <QUuid>

#include <bitset>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quillmar::tests {

// Distinct UUIDs and millisecond dates for samples: `sampleUuid(1)`, `sampleUuid(2)` …
inline QUuid sampleUuid(int n)
{
    return QUuid(0x6ba7b810u + static_cast<uint>(n), 0x9dad, 0x41d1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8);
}

inline Date sampleDate(std::int64_t secondsAfter = 0)
{
    return Date::fromUnixMilliseconds((1'700'000'000 + secondsAfter) * 1000 + 250);
}

template <typename Record>
struct FieldChange {
    std::string name;
    std::function<void(Record&)> change;
    bool hashMayCollide = false;
};

struct FieldCheckOptions {
    // Round trip through JSON with this context (date form, decoding clock).
    bool roundTrip = true;
    CodingContext context{};
};

template <typename T>
concept JsonCodable = requires { Codec<T>::typeName(); };

template <typename T>
concept DeclaresFields = requires(const T& record) { record.fields(); } || requires(const T& record) { record.recordFields(); };

namespace record_checks {

template <typename Record>
auto fieldsOf(const Record& record)
{
    if constexpr (requires { record.recordFields(); })
        return record.recordFields();
    else
        return record.fields();
}

template <typename Record>
size_t hashOf(const Record& record)
{
    using ::qHash;
    return qHash(record, 0);
}

// What decoding some text gave: the value, or the refusal as text.
template <typename T>
struct DecodeOutcome {
    std::optional<T> value;
    std::string refusal;
};

template <typename T, typename Decode>
DecodeOutcome<T> outcomeOf(Decode&& decode)
{
    try {
        return {decode(), {}};
    } catch (const DecodingError& error) {
        return {std::nullopt, "DecodingError kind " + std::to_string(static_cast<int>(error.kind())) + " at \""
                                  + error.codingPath().toStdString() + "\": " + error.description().toStdString()};
    } catch (const std::exception& error) {
        return {std::nullopt, std::string("other error: ") + error.what()};
    }
}

} // namespace record_checks

// Reading `text` straight from its bytes and through its QJsonValue gives the same value or
// the same refusal.
template <typename T>
void expectDecodersAgree(const QByteArray& text, const CodingContext& context = {})
{
    const auto direct = record_checks::outcomeOf<T>([&] { return decodeJson<T>(text, context); });
    const auto viaValue = record_checks::outcomeOf<T>([&] { return fromJson<T>(parseJson(text), context); });
    EXPECT_EQ(direct.refusal, viaValue.refusal) << "text: " << text.toStdString();
    EXPECT_EQ(direct.value.has_value(), viaValue.value.has_value()) << "text: " << text.toStdString();
    if (direct.value && viaValue.value) {
        EXPECT_TRUE(*direct.value == *viaValue.value) << "the two readings differ for: " << text.toStdString();
    }
}

namespace record_checks {

// Every value of `json` with one member or element changed, at every depth.
inline void eachChange(const QJsonValue& json, const std::function<void(const QJsonValue&)>& emit)
{
    static const QJsonValue kOthers[] = {QJsonValue(QJsonValue::Null), QJsonValue(QStringLiteral("x")),
                                         QJsonValue(QString()), QJsonValue(1.5), QJsonValue(-1), QJsonValue(true),
                                         QJsonValue(QJsonArray{QJsonValue(QJsonValue::Null)}), QJsonValue(QJsonObject{})};
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            QJsonObject removed = object;
            removed.remove(key);
            emit(removed);
            for (const QJsonValue& other : kOthers) {
                QJsonObject changed = object;
                changed.insert(key, other);
                emit(changed);
            }
            eachChange(it.value(), [&](const QJsonValue& inner) {
                QJsonObject changed = object;
                changed.insert(key, inner);
                emit(changed);
            });
        }
    } else if (json.isArray()) {
        const QJsonArray array = json.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            for (const QJsonValue& other : kOthers) {
                QJsonArray changed = array;
                changed.replace(i, other);
                emit(changed);
            }
            eachChange(array.at(i), [&](const QJsonValue& inner) {
                QJsonArray changed = array;
                changed.replace(i, inner);
                emit(changed);
            });
        }
    }
}

template <typename Record>
void expectDecodersAgreeOnChanges(const QByteArray& text, const CodingContext& context)
{
    const QJsonValue json = parseJson(text);
    eachChange(json, [&](const QJsonValue& changed) { expectDecodersAgree<Record>(canonicalJson(changed), context); });
    // A key written twice: the last one counts, whatever the first holds.
    if (json.isObject() && text.startsWith('{') && text.size() > 2) {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QByteArray key = canonicalJson(it.key());
            for (const QByteArray& first : {QByteArray("null"), QByteArray("{}"), QByteArray("\"x\"")})
                expectDecodersAgree<Record>("{" + key + ":" + first + "," + text.mid(1), context);
            expectDecodersAgree<Record>(text.chopped(1) + "," + key + ":[]}", context);
        }
    }
}

template <typename Record>
Record roundTrip(const Record& record, const FieldCheckOptions& options)
{
    const QByteArray text = canonicalJson(Codec<Record>::encode(record, options.context, nullptr));
    // The text written straight from the record is the same, byte for byte.
    QByteArray direct;
    writeJsonText(direct, record, options.context, nullptr);
    EXPECT_EQ(direct, text) << "the record's direct text differs from its JSON value's";
    expectDecodersAgree<Record>(text, options.context);
    return Codec<Record>::decode(JsonReader(parseJson(text), options.context));
}

// Which of the declared members differ between two records, one bit each.
template <typename Record>
auto differingFields(const Record& a, const Record& b)
{
    const auto fa = fieldsOf(a);
    const auto fb = fieldsOf(b);
    constexpr std::size_t count = std::tuple_size_v<decltype(fa)>;
    std::bitset<count> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((out[I] = !(std::get<I>(fa) == std::get<I>(fb))), ...);
    }(std::make_index_sequence<count>{});
    return out;
}

template <typename Record>
struct FieldBits {
    using type = std::bitset<0>;
};

template <DeclaresFields Record>
struct FieldBits<Record> {
    using type = std::bitset<std::tuple_size_v<decltype(fieldsOf(std::declval<const Record&>()))>>;
};

} // namespace record_checks

template <typename Record>
void checkFieldChanges(const Record& sample, const std::vector<FieldChange<Record>>& changes,
                       const FieldCheckOptions& options = {})
{
    const Record copy = sample;
    EXPECT_TRUE(copy == sample) << "the sample differs from its copy";
    EXPECT_EQ(record_checks::hashOf(copy), record_checks::hashOf(sample)) << "a copy hashes differently";
    if constexpr (JsonCodable<Record>) {
        if (options.roundTrip) {
            EXPECT_TRUE(record_checks::roundTrip(sample, options) == sample) << "the sample does not read back as itself";
            record_checks::expectDecodersAgreeOnChanges<Record>(
                canonicalJson(Codec<Record>::encode(sample, options.context, nullptr)), options.context);
        }
    }

    typename record_checks::FieldBits<Record>::type covered;

    for (const FieldChange<Record>& entry : changes) {
        SCOPED_TRACE("change: " + entry.name);
        Record changed = sample;
        entry.change(changed);
        EXPECT_FALSE(changed == sample) << "the change leaves the record equal";
        if (!entry.hashMayCollide) {
            EXPECT_NE(record_checks::hashOf(changed), record_checks::hashOf(sample)) << "the change leaves the hash";
        }
        if constexpr (JsonCodable<Record>) {
            if (options.roundTrip) {
                try {
                    EXPECT_TRUE(record_checks::roundTrip(changed, options) == changed) << "the change is lost in JSON";
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "the changed record does not round-trip: " << error.what();
                }
            }
        }
        if constexpr (DeclaresFields<Record>)
            covered |= record_checks::differingFields(changed, sample);
    }

    if constexpr (DeclaresFields<Record>) {
        for (std::size_t i = 0; i < covered.size(); ++i)
            EXPECT_TRUE(covered[i]) << "no change touches member #" << i << " of the record's fields()";
    }
}

} // namespace quillmar::tests
