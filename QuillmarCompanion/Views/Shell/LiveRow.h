#pragma once
// One row of the rail's Cases list: a live case or a worker waiting on an approval. Rows are
// derived from the runtime each time the rail draws and never stored.

#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Coding/TypedID.h"

#include <QString>

#include <variant>

namespace quillmar::shell {

struct LiveRow {
    // What a tap opens: a case (by its work-session id) or a worker.
    using Target = std::variant<WorkSessionID, WorkerID>;

    // The case's or the worker's UUID in upper-case text; unique within the list.
    QString id{};
    QString name{};
    QString detail{};
    ui::QMColorToken tint = ui::QMColor::idle;
    // The row waits on the user: its dot pulses and it is brought into the shown rows.
    bool needsYou = false;
    Target target{};

    friend bool operator==(const LiveRow&, const LiveRow&) = default;
};

} // namespace quillmar::shell
