#pragma once
// A small message for the link tests: a screenshot request, whose one text member makes
// payloads of any size and of chosen content.

#include "protocol/Messages/Payload.h"

namespace quillmar::link::tests {

inline Payload screenshot(const QString& reference) { return Payload::ScreenshotRequestCase{reference}; }

} // namespace quillmar::link::tests
