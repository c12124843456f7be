/*
 * Wraps a set of arguments in a tool call with a fresh id and passes it to the tool's handler.
 */
#include "QuillmarLLM/OnDeviceTool.h"

#include <QJsonDocument>
#include <QUuid>

namespace quillmar::llm {

QCoro::Task<QString> OnDeviceTool::call(const QJsonObject& arguments) const
{
    // The arguments are serialised before the handler starts, so a temporary object may be passed
    // in.
    return execute(LLMToolCall{newCallID(), name,
                               QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))});
}

QString OnDeviceTool::newCallID()
{
    return u"ondevice_" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

} // namespace quillmar::llm
