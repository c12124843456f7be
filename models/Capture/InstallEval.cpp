/*
 * Writes the instructions for an install check and reads back the result block they ask for. Both
 * sides use `kResultSchema`: `prompt` puts it into the block the worker is told to print, and
 * `parse` turns away a block that names another schema. Past that gate the reading is lenient,
 * with `parseFixture` scoring one document at a time and `parse` working out an overall accuracy
 * if the block has none. The functions share no mutable state and can be called in any order.
 */
#include "models/Capture/InstallEval.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <cmath>

namespace quillmar {

namespace {

// The worker's instructions around the schema ids: A, schema, B, schema, C, result schema, D.
constexpr QStringView kPromptA =
    u"You are running an INSTALL-TIME EVALUATION of this document solution against reference (\"golden\") documents, to verify extraction quality before any real document is processed. Follow these steps exactly and do not skip the scoring.\n"
    u"\n"
    u"1. Generate the golden fixtures:\n"
    u"   `python3 /opt/quillmar/goldens/generate.py --out /tmp/goldens`\n"
    u"   This writes reference PDFs to /tmp/goldens (e.g. text-invoice.pdf, scan-invoice.pdf). Their    ground-truth records live at /opt/quillmar/goldens/expected/<stem>.json.\n"
    u"\n"
    u"2. For EACH `/tmp/goldens/*.pdf`, follow the document-pipeline skill against schema `";
// Opens with the backtick that closes the code span begun at the end of the piece before, and ends
// with a space so that the schema id becomes its own argument of the `leafmill score` command.
// Edits at the edges of these pieces must keep the joins intact.
constexpr QStringView kPromptB =
    u"`: `leafmill probe` it, `leafmill parse` it, extract a record JSON that conforms to the schema, and run the validate-repair loop (`leafmill validate`) until it passes (max 3 attempts). Write each document's final extracted record to its own file, e.g. `/tmp/goldens/<stem>.actual.json`.\n"
    u"\n"
    u"3. Score EACH fixture against its ground truth:\n"
    u"   `leafmill score --schema ";
constexpr QStringView kPromptC =
    u" --expected /opt/quillmar/goldens/expected/<stem>.json --actual /tmp/goldens/<stem>.actual.json`\n"
    u"   `leafmill score` prints JSON with `matched`, `total`, and `accuracy` (0.0-1.0). Record those    for each fixture.\n"
    u"\n"
    u"4. Finish with EXACTLY ONE fenced `quillmar-result` block \u2014 the aggregate, NOT a per-document invoice record:\n"
    u"\n"
    u"```quillmar-result\n"
    u"{\"schema\": \"";
constexpr QStringView kPromptD =
    u"\", \"record\": {\"fixtures\": [{\"fixture\": \"text-invoice\", \"accuracy\": 1.0, \"matched\": 4, \"total\": 4}, {\"fixture\": \"scan-invoice\", \"accuracy\": 0.75, \"matched\": 3, \"total\": 4}], \"overallAccuracy\": 0.875}}\n"
    u"```\n"
    u"\n"
    u"Rules: `fixtures` is one entry per scored golden (its stem, and the `accuracy`/`matched`/`total` that `leafmill score` reported); `overallAccuracy` is the mean of the fixtures' accuracy. Use the REAL numbers leafmill produced \u2014 never invent them. Emit the block exactly once, and do not emit the per-document invoice `quillmar-result` block the document-pipeline skill normally uses.";

// A number, or a boolean as 1 or 0.
std::optional<double> numberOf(const QJsonValue& value)
{
    // Text is not converted: "3" in quotes counts as no number, and the caller's fallback applies.
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

// A count cut toward zero; 0 when missing, not a number or beyond 64 bits.
qint64 countOf(const QJsonValue& value)
{
    const std::optional<double> number = numberOf(value);
    // The range must be checked before the cast below, since converting a double that does not fit
    // into a 64-bit integer is undefined in C++. The lower bound uses a strict comparison because
    // -2^63 itself fits. 3.9 becomes 3 and -3.9 becomes -3; negative counts are kept.
    if (!number || !std::isfinite(*number))
        return 0;
    const double whole = std::trunc(*number);
    // 2^63 is exact as a double; anything at or past it does not fit.
    if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0)
        return 0;
    return static_cast<qint64>(whole);
}

} // namespace

QString InstallEval::makeWorkerName()
{
    // Without braces the UUID text starts with eight hexadecimal digits followed by a hyphen, so
    // `left(8)` takes exactly the first group. With braces the first character would be "{".
    return kWorkerNamePrefix + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

bool InstallEval::isEvalWorker(const std::optional<QString>& name)
{
    // Tests the prefix alone: the hyphen and digits that `makeWorkerName` adds are not required. A
    // worker without a name is not an eval worker.
    return name && name->startsWith(kWorkerNamePrefix);
}

QString InstallEval::prompt(const QString& schemaID)
{
    // The id goes in unchanged, once for the extraction step and once for the scoring command, so
    // documents are scored against the schema they were extracted with.
    return kPromptA + schemaID + kPromptB + schemaID + kPromptC + kResultSchema + kPromptD;
}

std::optional<InstallEvalResult::Fixture> InstallEval::parseFixture(const QJsonObject& object)
{
    const QJsonValue name = object.value(u"fixture");
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    InstallEvalResult::Fixture fixture;
    fixture.fixture = name.toString();
    fixture.matched = countOf(object.value(u"matched"));
    fixture.total = countOf(object.value(u"total"));
    // The counts have to be read before this, as they are the fallback: 3 matched of 4 gives 0.75.
    // A total of zero or less gives 0 and avoids the division. An accuracy that is present wins
    // over the counts and is not limited to 0 to 1.
    if (const std::optional<double> accuracy = numberOf(object.value(u"accuracy")))
        fixture.accuracy = *accuracy;
    else
        fixture.accuracy = fixture.total >= 1 ? double(fixture.matched) / double(fixture.total) : 0.0;
    // A missing or non-object "fields" turns into an empty object, so the loop does nothing.
    // Entries that are neither boolean nor number are left out, not recorded as unmatched.
    const QJsonObject fields = object.value(u"fields").toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isBool())
            fixture.fields.insert(it.key(), value.toBool());
        else if (value.isDouble())
            // A fraction is read like an integer: anything but zero matched.
            fixture.fields.insert(it.key(), value.toDouble() != 0.0);
    }
    return fixture;
}

std::optional<InstallEvalResult> InstallEval::parse(QByteArrayView text, const QString& solutionID,
                                                    const QString& runtime, Date startedAt, double duration)
{
    QJsonValue json;
    try {
        json = parseJson(text);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject block = json.toObject();
    const QJsonValue schema = block.value(u"schema");
    if (!schema.isString() || schema.toString() != kResultSchema)
        return std::nullopt;

    // A missing record or list becomes empty here and is no reason to give up: a block with just
    // the right "schema" yields a completed result with no fixtures and accuracy 0.
    const QJsonObject record = block.value(u"record").toObject();
    QList<QJsonObject> fixtureObjects;
    const QJsonArray fixtures = record.value(u"fixtures").toArray();
    for (const QJsonValue& element : fixtures) {
        if (!element.isObject()) {
            // One element of another kind voids the whole list.
            fixtureObjects.clear();
            break;
        }
        fixtureObjects.append(element.toObject());
    }

    InstallEvalResult result;
    result.solutionID = solutionID;
    result.runtime = runtime;
    for (const QJsonObject& object : fixtureObjects) {
        // An object without a usable name is dropped alone and the rest are kept, unlike a
        // non-object element, which has emptied the list above.
        if (std::optional<InstallEvalResult::Fixture> fixture = parseFixture(object))
            result.fixtures.append(std::move(*fixture));
    }
    // A stated overall accuracy is taken even if it differs from the fixtures' mean. Otherwise the
    // plain mean is used, so a fixture with 4 fields weighs as much as one with 40. With no
    // fixtures it stays 0, which avoids dividing by zero.
    if (const std::optional<double> overall = numberOf(record.value(u"overallAccuracy"))) {
        result.overallAccuracy = *overall;
    } else if (!result.fixtures.isEmpty()) {
        double sum = 0;
        for (const InstallEvalResult::Fixture& fixture : result.fixtures)
            sum += fixture.accuracy;
        result.overallAccuracy = sum / double(result.fixtures.size());
    }
    result.status = InstallEvalResult::Status::completed;
    result.failureReason = std::nullopt;
    result.startedAt = startedAt;
    result.duration = duration;
    return result;
}

} // namespace quillmar
