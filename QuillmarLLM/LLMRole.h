#pragma once
// Who speaks a message of a conversation with a language model. Coded as its case name; any
// other text does not decode.

#include "models/Coding/Coding.h"

namespace quillmar::llm {

QUILLMAR_ENUM(LLMRole, system, user, assistant, tool)

} // namespace quillmar::llm
