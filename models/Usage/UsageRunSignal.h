#pragma once
// What one worker event means for the worker's usage run: begin one, end it, or observe a
// cumulative reading. Compared by value; no JSON form.

#include "models/Workers/WorkerUsage.h"

#include <optional>

namespace quillmar {

struct UsageRunSignal {
    enum class Kind { begin, observe, end };

    Kind kind = Kind::begin;
    // The reading, for `observe` only.
    std::optional<WorkerUsage> usage;

    [[nodiscard]] static UsageRunSignal begin() { return {Kind::begin, std::nullopt}; }
    [[nodiscard]] static UsageRunSignal observe(WorkerUsage usage) { return {Kind::observe, std::move(usage)}; }
    [[nodiscard]] static UsageRunSignal end() { return {Kind::end, std::nullopt}; }

    // The model of an observed reading; none for `begin` and `end`.
    [[nodiscard]] std::optional<QString> model() const { return usage ? usage->model : std::nullopt; }

    friend bool operator==(const UsageRunSignal&, const UsageRunSignal&) = default;
};

} // namespace quillmar
