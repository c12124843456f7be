#pragma once
// Helpers of the wiring functions: a port given, else its stand-in, a default built only
// then or a share of a service; and a share of a port the composition root owns elsewhere (a
// service), which holds nothing.

#include <memory>
#include <utility>

namespace quillmar::runtime {

template <typename Port, typename Absent>
[[nodiscard]] std::shared_ptr<Port> orAbsent(std::shared_ptr<Port> given)
{
    if (given)
        return given;
    return std::make_shared<Absent>();
}

// The port given, else what `makeDefault` returns; the default is built only when no port
// is given, so an owner given by the environment (a test's fake) leaves nothing half-made.
template <typename Port, typename MakeDefault>
[[nodiscard]] std::shared_ptr<Port> givenOr(std::shared_ptr<Port> given, MakeDefault&& makeDefault)
{
    if (given)
        return given;
    return std::shared_ptr<Port>(std::forward<MakeDefault>(makeDefault)());
}

template <typename Port>
[[nodiscard]] std::shared_ptr<Port> borrowed(Port& owner)
{
    return std::shared_ptr<Port>(std::shared_ptr<Port>{}, &owner);
}

// The port given, else a share of `owner` (a service the composition root owns elsewhere).
template <typename Port, typename Owner>
[[nodiscard]] std::shared_ptr<Port> givenOrBorrowed(std::shared_ptr<Port> given, Owner& owner)
{
    if (given)
        return given;
    return borrowed<Port>(owner);
}

} // namespace quillmar::runtime
