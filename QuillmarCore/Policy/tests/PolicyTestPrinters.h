#pragma once
// Readable GoogleTest output for the policy records the tests compare.

#include "models/Approvals/PolicyRule.h"
#include "models/Approvals/RiskClass.h"

#include <ostream>

namespace quillmar {
inline void PrintTo(RiskClass value, std::ostream* os) { *os << rawValue(value).toStdString(); }
inline void PrintTo(PolicyVerdict value, std::ostream* os) { *os << rawValue(value).toStdString(); }
} // namespace quillmar
