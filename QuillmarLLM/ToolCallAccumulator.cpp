#include "QuillmarLLM/ToolCallAccumulator.h"

#include <QJsonArray>

#include <algorithm>

namespace quillmar::llm {

namespace {

bool allObjects(const QJsonArray& array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

// The element's "index"; 0 when it is missing, not a number, or has no 64-bit integer part.
qint64 callIndex(const QJsonObject& element)
{
    return integerPart(element.value(u"index")).value_or(0);
}

} // namespace

void ToolCallAccumulator::ingest(const QJsonObject& chunk)
{
    if (chunk.isEmpty())
        return;
    const QJsonValue choicesValue = chunk.value(u"choices");
    if (!choicesValue.isArray())
        return;
    const QJsonArray choices = choicesValue.toArray();
    if (choices.isEmpty() || !allObjects(choices))
        return;
    const QJsonObject choice = choices.first().toObject();

    QJsonObject delta;
    if (const QJsonValue d = choice.value(u"delta"); d.isObject())
        delta = d.toObject();
    else if (const QJsonValue m = choice.value(u"message"); m.isObject())
        delta = m.toObject(); // the form of a response that was not streamed
    else
        return;

    const QJsonValue callsValue = delta.value(u"tool_calls");
    if (!callsValue.isArray())
        return;
    const QJsonArray calls = callsValue.toArray();
    if (!allObjects(calls))
        return;

    for (const QJsonValue& value : calls) {
        const QJsonObject element = value.toObject();
        const qint64 index = callIndex(element);
        auto it = partials.find(index);
        if (it == partials.end()) {
            it = partials.insert(index, Partial{});
            order.append(index);
        }
        if (const QJsonValue id = element.value(u"id"); id.isString() && !id.toString().isEmpty())
            it->id = id.toString();
        if (const QJsonValue function = element.value(u"function"); function.isObject()) {
            const QJsonObject f = function.toObject();
            if (const QJsonValue name = f.value(u"name"); name.isString() && !name.toString().isEmpty())
                it->name = name.toString();
            if (const QJsonValue arguments = f.value(u"arguments"); arguments.isString())
                it->arguments += arguments.toString();
        }
    }
}

QList<LLMToolCall> ToolCallAccumulator::finish() const
{
    QList<LLMToolCall> calls;
    for (const qint64 index : order) {
        const Partial& partial = partials[index];
        if (partial.name.isEmpty())
            continue;
        const QString id = partial.id.isEmpty() ? u"call_" + QString::number(index) : partial.id;
        calls.append(LLMToolCall{id, partial.name, partial.arguments});
    }
    return calls;
}

} // namespace quillmar::llm
