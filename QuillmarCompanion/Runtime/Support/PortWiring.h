#pragma once
// Helpers of the wiring functions: a port given, else its stand-in; and a share of a port
// the composition root owns elsewhere (a service), which holds nothing.

#include <memory>

namespace quillmar::runtime {

template <typename Port, typename Absent>
[[nodiscard]] std::shared_ptr<Port> orAbsent(std::shared_ptr<Port> given)
{
    if (given)
        return given;
    return std::make_shared<Absent>();
}

template <typename Port>
[[nodiscard]] std::shared_ptr<Port> borrowed(Port& owner)
{
    return std::shared_ptr<Port>(std::shared_ptr<Port>{}, &owner);
}

} // namespace quillmar::runtime
