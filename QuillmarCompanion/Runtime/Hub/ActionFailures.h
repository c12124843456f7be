#pragma once
// An action a panel started, whose failure the panel is told of as well as the status line:
// the task, with a failure (never a cancellation) handed to `tell` as "<action> failed:
// <reason>" before it goes on to the hub's owner of launched tasks. Main thread only.

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>

namespace quillmar::runtime {

[[nodiscard]] QCoro::Task<void> tellingFailure(QString action, QCoro::Task<void> task,
                                               std::function<void(const QString& line)> tell);

} // namespace quillmar::runtime
