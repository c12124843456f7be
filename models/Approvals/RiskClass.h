#pragma once
// The kind of effect an action has. The case order is the coded order (`allCases`); the
// severity order is a separate table in which writing outranks executing, so never compare
// classes by case.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(RiskClass, read, install, write, execute, network, destructive)

// read 0, install 1, execute 2, write 3, network 4, destructive 5.
[[nodiscard]] constexpr int severity(RiskClass riskClass)
{
    switch (riskClass) {
    case RiskClass::read:
        return 0;
    case RiskClass::install:
        return 1;
    case RiskClass::write:
        return 3;
    case RiskClass::execute:
        return 2;
    case RiskClass::network:
        return 4;
    case RiskClass::destructive:
        return 5;
    }
    return 5;
}

// b when b is strictly more severe than a, otherwise a; folded over the parts of a compound
// command it gives the class of the whole.
[[nodiscard]] constexpr RiskClass moreSevere(RiskClass a, RiskClass b)
{
    return severity(b) > severity(a) ? b : a;
}

} // namespace quillmar
