#pragma once
// The uncut input of a gated action, as the policy check judges it: a shell command line, or
// a tool's input as compact JSON. Approval cards show only a preview of it.

#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar::adapters {

struct PolicyInput {
    enum class Kind { command, toolInput };

    Kind kind = Kind::toolInput;
    QString text;

    [[nodiscard]] static PolicyInput command(QString text) { return {Kind::command, std::move(text)}; }
    [[nodiscard]] static PolicyInput toolInput(QString text) { return {Kind::toolInput, std::move(text)}; }

    QUILLMAR_RECORD_FIELDS(PolicyInput, kind, text)
};

} // namespace quillmar::adapters
