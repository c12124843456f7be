#pragma once
// The device link's bound listening port, as the status line reads it.

#include <QtGlobal>

#include <optional>

namespace quillmar::runtime {

class IListenState {
public:
    virtual ~IListenState() = default;
    [[nodiscard]] virtual std::optional<quint16> listeningPort() const = 0;
};

} // namespace quillmar::runtime
