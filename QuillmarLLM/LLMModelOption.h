#pragma once
// One model the user can pick for a provider: the id requests send and the text shown.
// Both keys are required when decoding.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar::llm {

struct LLMModelOption {
    QString id;
    QString label;

    void encode(JsonObjectWriter& out) const;
    static LLMModelOption decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LLMModelOption, id, label)
};

} // namespace quillmar::llm
