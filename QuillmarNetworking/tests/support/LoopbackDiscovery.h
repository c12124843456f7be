#pragma once
// The bulk transfer's discovery without a daemon, for tests and benchmarks: adverts go into a
// table of this object's own (name to port) and a look-up answers from it, on a later turn,
// with 127.0.0.1 and the port; one made before the name is advertised answers once it is.
// Names are compared exactly. Everything else of the transfer runs for real. Main thread.

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace quillmar::testing {

class LoopbackDiscovery {
public:
    LoopbackDiscovery();

    [[nodiscard]] bulk::BulkDiscovery discovery() const;
    // Advertises `name` by hand (a receiver of the test's own), until `withdraw`.
    void publish(const QString& name, quint16 port);
    void withdraw(const QString& name);
    // The port advertised under `name` now, if any.
    [[nodiscard]] std::optional<quint16> port(const QString& name) const;
    // Look-ups begun so far.
    [[nodiscard]] int lookups() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::testing
