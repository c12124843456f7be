#include "QuillmarLLM/LLMModelOption.h"

namespace quillmar::llm {

void LLMModelOption::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"label", label);
}

LLMModelOption LLMModelOption::decode(const JsonObjectReader& in)
{
    LLMModelOption option;
    option.id = in.required<QString>(u"id");
    option.label = in.required<QString>(u"label");
    return option;
}

} // namespace quillmar::llm
