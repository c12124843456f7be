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
// this header links quillmar_testsupport_records, which compiles these checks once: the
// templates here only say how to copy, compare, hash, write and read the record, through the
// type-erased operations of `record_checks::DecoderOps` and `record_checks::RecordOps`.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QHashFunctions>
#include <QUuid>

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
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

// A decoded value of the type under check, owned behind its address.
using Decoded = std::unique_ptr<void, void (*)(void*)>;

// How to read and compare values of one type, for the checks compiled once in RecordChecks.cpp.
struct DecoderOps {
    // Both throw what decoding throws.
    Decoded (*decodeText)(const QByteArray& text, const CodingContext& context);
    Decoded (*decodeValue)(const QJsonValue& json, const CodingContext& context);
    bool (*equal)(const void* a, const void* b);
};

// A record's operations besides reading: its hash and, when it has a JSON form, its writing.
struct RecordOps {
    DecoderOps decoder;
    size_t (*hash)(const void* record);
    // Null for a record without a JSON form.
    QJsonValue (*encode)(const void* record, const CodingContext& context);
    void (*writeText)(QByteArray& out, const void* record, const CodingContext& context);
};

template <typename T>
void destroyDecoded(void* value)
{
    delete static_cast<T*>(value);
}

template <typename T>
bool equalValues(const void* a, const void* b)
{
    return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

template <typename T>
inline constexpr DecoderOps kDecoderOps{
    [](const QByteArray& text, const CodingContext& context) {
        return Decoded(new T(decodeJson<T>(text, context)), &destroyDecoded<T>);
    },
    [](const QJsonValue& json, const CodingContext& context) {
        return Decoded(new T(fromJson<T>(json, context)), &destroyDecoded<T>);
    },
    &equalValues<T>,
};

template <typename Record>
size_t hashOf(const Record& record)
{
    using ::qHash;
    return qHash(record, 0);
}

template <typename Record>
size_t hashRecord(const void* record)
{
    return hashOf(*static_cast<const Record*>(record));
}

template <typename Record>
constexpr RecordOps makeRecordOps()
{
    if constexpr (JsonCodable<Record>) {
        return RecordOps{
            kDecoderOps<Record>,
            &hashRecord<Record>,
            [](const void* record, const CodingContext& context) {
                return Codec<Record>::encode(*static_cast<const Record*>(record), context, nullptr);
            },
            [](QByteArray& out, const void* record, const CodingContext& context) {
                writeJsonText(out, *static_cast<const Record*>(record), context, nullptr);
            },
        };
    } else {
        return RecordOps{{nullptr, nullptr, &equalValues<Record>}, &hashRecord<Record>, nullptr, nullptr};
    }
}

template <typename Record>
inline constexpr RecordOps kRecordOps = makeRecordOps<Record>();

// The checks themselves, compiled once (RecordChecks.cpp).
void expectDecodersAgree(const DecoderOps& ops, const QByteArray& text, const CodingContext& context);
void expectDecodersAgreeOnChanges(const DecoderOps& ops, const QByteArray& text, const CodingContext& context);
// The sample against its copy, and its JSON round trip.
void checkSample(const RecordOps& ops, const void* sample, const void* copy, const FieldCheckOptions& options);
// One change, applied to `changed`, against the sample.
void checkChange(const RecordOps& ops, const void* changed, const void* sample, const std::string& name,
                 bool hashMayCollide, const FieldCheckOptions& options);
// Every declared member touched by some change.
void checkCovered(const std::vector<bool>& covered);

// Every value of `json` with one member or element changed, at every depth.
void eachChange(const QJsonValue& json, const std::function<void(const QJsonValue&)>& emit);

template <typename Record>
void expectDecodersAgreeOnChanges(const QByteArray& text, const CodingContext& context)
{
    expectDecodersAgreeOnChanges(kDecoderOps<Record>, text, context);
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

// Reading `text` straight from its bytes and through its QJsonValue gives the same value or
// the same refusal.
template <typename T>
void expectDecodersAgree(const QByteArray& text, const CodingContext& context = {})
{
    record_checks::expectDecodersAgree(record_checks::kDecoderOps<T>, text, context);
}

template <typename Record>
void checkFieldChanges(const Record& sample, const std::vector<FieldChange<Record>>& changes,
                       const FieldCheckOptions& options = {})
{
    const record_checks::RecordOps& ops = record_checks::kRecordOps<Record>;
    const Record copy = sample;
    record_checks::checkSample(ops, &sample, &copy, options);

    typename record_checks::FieldBits<Record>::type covered;

    for (const FieldChange<Record>& entry : changes) {
        Record changed = sample;
        entry.change(changed);
        record_checks::checkChange(ops, &changed, &sample, entry.name, entry.hashMayCollide, options);
        if constexpr (DeclaresFields<Record>)
            covered |= record_checks::differingFields(changed, sample);
    }

    if constexpr (DeclaresFields<Record>) {
        std::vector<bool> bits(covered.size());
        for (std::size_t i = 0; i < covered.size(); ++i)
            bits[i] = covered[i];
        record_checks::checkCovered(bits);
    }
}

} // namespace quillmar::tests
