#pragma once
// The three-step risk scale shared by worker tasks, approval requests, standing grants and
// ingest frames. Ordered by case: safe < caution < critical (never by the raw text).

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(RiskLevel, safe, caution, critical)

} // namespace quillmar
