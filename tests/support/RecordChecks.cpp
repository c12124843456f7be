/*
 * Does the type-erased half of the record checks: records come as void pointers with a table of
 * functions, so this code is compiled once for all types. The sample and each change are compared
 * by equality and hash, then written in two ways and read back. Each text goes through both
 * decoders, whose outcomes, value or refusal, must match; the sample's text is also altered piece
 * by piece to provoke refusals. Mismatches are non-fatal expectations, so one run can show
 * several.
 */
#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <exception>
#include <optional>

namespace quillmar::tests::record_checks {

namespace {

// What decoding some text gave: the value, or the refusal as text.
struct DecodeOutcome {
    // Null stands for no value; the null deleter is fine there, as unique_ptr does not call its
    // deleter for a null pointer.
    Decoded value{nullptr, nullptr};
    std::string refusal;
};

template <typename Decode>
DecodeOutcome outcomeOf(Decode&& decode)
{
    try {
        return {decode(), {}};
    } catch (const DecodingError& error) {
        // Kind, path and description all go into the text, so comparing two refusals as strings
        // compares all three.
        return {Decoded(nullptr, nullptr),
                "DecodingError kind " + std::to_string(static_cast<int>(error.kind())) + " at \""
                    + error.codingPath().toStdString() + "\": " + error.description().toStdString()};
    } catch (const std::exception& error) {
        // Other exceptions become text as well, so a decoder that throws a different type shows up
        // as a mismatch and does not end the test.
        return {Decoded(nullptr, nullptr), std::string("other error: ") + error.what()};
    }
}

// The record read back from its JSON, after the checks that its text is the same written
// either way and read the same either way.
Decoded roundTrip(const RecordOps& ops, const void* record, const FieldCheckOptions& options)
{
    const QByteArray text = canonicalJson(ops.encode(record, options.context));
    // The text written straight from the record is the same, byte for byte.
    QByteArray direct;
    ops.writeText(direct, record, options.context);
    EXPECT_EQ(direct, text) << "the record's direct text differs from its JSON value's";
    expectDecodersAgree(ops.decoder, text, options.context);
    // Decoded once more outside `outcomeOf`, so a refusal reaches the caller as an exception here.
    return ops.decoder.decodeValue(parseJson(text), options.context);
}

} // namespace

void expectDecodersAgree(const DecoderOps& ops, const QByteArray& text, const CodingContext& context)
{
    const auto direct = outcomeOf([&] { return ops.decodeText(text, context); });
    const auto viaValue = outcomeOf([&] { return ops.decodeValue(parseJson(text), context); });
    EXPECT_EQ(direct.refusal, viaValue.refusal) << "text: " << text.toStdString();
    EXPECT_EQ(direct.value != nullptr, viaValue.value != nullptr) << "text: " << text.toStdString();
    // `equal` dereferences both pointers, so it may run only when both readings gave a value.
    if (direct.value && viaValue.value) {
        EXPECT_TRUE(ops.equal(direct.value.get(), viaValue.value.get()))
            << "the two readings differ for: " << text.toStdString();
    }
}

void eachChange(const QJsonValue& json, const std::function<void(const QJsonValue&)>& emit)
{
    static const QJsonValue kOthers[] = {QJsonValue(QJsonValue::Null), QJsonValue(QStringLiteral("x")),
                                         QJsonValue(QString()), QJsonValue(1.5), QJsonValue(-1), QJsonValue(true),
                                         QJsonValue(QJsonArray{QJsonValue(QJsonValue::Null)}), QJsonValue(QJsonObject{})};
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        // {"a":1} gives nine values: {} and one for each of the eight replacements. A scalar or an
        // empty object gives none.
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
            // The recursion hands back the inner value with one change, and this puts it into a
            // copy of the current level, so the outermost `emit` sees whole documents:
            // {"a":{"b":1}} yields {"a":{"b":null}} among others.
            eachChange(it.value(), [&](const QJsonValue& inner) {
                QJsonObject changed = object;
                changed.insert(key, inner);
                emit(changed);
            });
        }
    } else if (json.isArray()) {
        const QJsonArray array = json.toArray();
        // Elements are replaced but not removed, so an array keeps its length: [1,2] gives sixteen
        // values.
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

void expectDecodersAgreeOnChanges(const DecoderOps& ops, const QByteArray& text, const CodingContext& context)
{
    const QJsonValue json = parseJson(text);
    eachChange(json, [&](const QJsonValue& changed) { expectDecodersAgree(ops, canonicalJson(changed), context); });
    // A key written twice: the last one counts, whatever the first holds.
    if (json.isObject() && text.startsWith('{') && text.size() > 2) {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The key comes out quoted and escaped, ready to be spliced into the text.
            const QByteArray key = canonicalJson(it.key());
            // {"a":1} becomes {"a":null,"a":1}, so a decoder that looks at the first value would
            // differ. The size test above keeps out {}, where the added comma would have no member
            // after it.
            for (const QByteArray& first : {QByteArray("null"), QByteArray("{}"), QByteArray("\"x\"")})
                expectDecodersAgree(ops, "{" + key + ":" + first + "," + text.mid(1), context);
            // Here the odd value comes last: {"a":1,"a":[]}. Dropping one byte relies on the text
            // ending in its closing brace.
            expectDecodersAgree(ops, text.chopped(1) + "," + key + ":[]}", context);
        }
    }
}

void checkSample(const RecordOps& ops, const void* sample, const void* copy, const FieldCheckOptions& options)
{
    EXPECT_TRUE(ops.decoder.equal(copy, sample)) << "the sample differs from its copy";
    EXPECT_EQ(ops.hash(copy), ops.hash(sample)) << "a copy hashes differently";
    if (ops.encode && options.roundTrip) {
        const Decoded read = roundTrip(ops, sample, options);
        EXPECT_TRUE(ops.decoder.equal(read.get(), sample)) << "the sample does not read back as itself";
        expectDecodersAgreeOnChanges(ops.decoder, canonicalJson(ops.encode(sample, options.context)), options.context);
    }
}

void checkChange(const RecordOps& ops, const void* changed, const void* sample, const std::string& name,
                 bool hashMayCollide, const FieldCheckOptions& options)
{
    // Adds the change's name to each failure below, including those raised inside the helpers,
    // which do not know it.
    SCOPED_TRACE("change: " + name);
    EXPECT_FALSE(ops.decoder.equal(changed, sample)) << "the change leaves the record equal";
    // Unequal records may share a hash, so only entries not marked for it must change the hash.
    if (!hashMayCollide) {
        EXPECT_NE(ops.hash(changed), ops.hash(sample)) << "the change leaves the hash";
    }
    if (ops.encode && options.roundTrip) {
        // Caught so that a change whose text cannot be read back fails alone and the remaining
        // changes still run; `checkSample` lets such an exception through.
        try {
            const Decoded read = roundTrip(ops, changed, options);
            EXPECT_TRUE(ops.decoder.equal(read.get(), changed)) << "the change is lost in JSON";
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the changed record does not round-trip: " << error.what();
        }
    }
}

void checkCovered(const std::vector<bool>& covered)
{
    // `checkFieldChanges` sets bit i when some change made member i differ from the sample. The
    // number counts from zero in list order, so #2 is the third member.
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << "no change touches member #" << i << " of the record's fields()";
}

} // namespace quillmar::tests::record_checks
