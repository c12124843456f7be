/*
 * Keeps a table of names and ports and a list of look-ups not yet answered, and serves both
 * through the callbacks of a `BulkDiscovery`. Adding an advert or a look-up changes the shared
 * state first and then runs `answer`, so either may come before the other. The callbacks hold that
 * state weakly: once the `LoopbackDiscovery` is gone they still return handles, but these do
 * nothing.
 */
#include "QuillmarNetworking/tests/support/LoopbackDiscovery.h"

#include <QList>
#include <QPointer>

namespace quillmar::testing {

namespace {

// Its destruction is what ends an advert or a look-up. Only adverts set `onEnd`; a look-up relies
// on the `QPointer` in its entry turning null.
class Handle final : public QObject {
public:
    std::function<void()> onEnd;
    ~Handle() override
    {
        if (onEnd)
            onEnd();
    }
};

} // namespace

struct LoopbackDiscovery::State {
    struct Lookup {
        QString name;
        QPointer<Handle> handle;
        bulk::BulkDiscovery::Found found;
    };

    QMap<QString, quint16> adverts;
    QList<Lookup> waiting;
    int lookups = 0;

    // Answers the waiting look-ups for `name`, each on a later turn while its handle lives.
    void answer(const QString& name)
    {
        const auto port = adverts.find(name);
        if (port == adverts.end())
            return;
        for (auto lookup = waiting.begin(); lookup != waiting.end();) {
            if (lookup->name != name) {
                ++lookup;
                continue;
            }
            if (lookup->handle) {
                const bulk::BulkEndpoint endpoint{QHostAddress(QHostAddress::LocalHost), *port};
                // The handle is the call's context object, so destroying it before the queued turn
                // drops the call.
                QMetaObject::invokeMethod(
                    lookup->handle.data(), [found = lookup->found, endpoint] { found(endpoint); }, Qt::QueuedConnection);
            }
            // Removed whether or not the handle still lives, so a look-up is answered at most
            // once.
            lookup = waiting.erase(lookup);
        }
    }
};

LoopbackDiscovery::LoopbackDiscovery() : m_state(std::make_shared<State>()) {}

bulk::BulkDiscovery LoopbackDiscovery::discovery() const
{
    bulk::BulkDiscovery discovery;
    const std::weak_ptr<State> weak = m_state;
    discovery.advertise = [weak](const QString& name, quint16 port) -> bulk::DiscoveryHandle {
        auto handle = std::make_unique<Handle>();
        if (const auto state = weak.lock()) {
            state->adverts.insert(name, port);
            state->answer(name);
        }
        handle->onEnd = [weak, name, port] {
            const auto state = weak.lock();
            // A newer advert may have replaced this one: with 5000 advertised here and 6000
            // published since under the same name, ending this handle leaves 6000 in place.
            if (state && state->adverts.value(name) == port)
                state->adverts.remove(name);
        };
        return handle;
    };
    // The failure callback is ignored: a look-up for a name that never appears just stays waiting.
    discovery.lookup = [weak](const QString& name, bulk::BulkDiscovery::Found found,
                              bulk::BulkDiscovery::Failed) -> bulk::DiscoveryHandle {
        auto handle = std::make_unique<Handle>();
        if (const auto state = weak.lock()) {
            ++state->lookups;
            state->waiting.append({name, handle.get(), std::move(found)});
            state->answer(name);
        }
        return handle;
    };
    return discovery;
}

void LoopbackDiscovery::publish(const QString& name, quint16 port)
{
    m_state->adverts.insert(name, port);
    m_state->answer(name);
}

void LoopbackDiscovery::withdraw(const QString& name)
{
    m_state->adverts.remove(name);
}

std::optional<quint16> LoopbackDiscovery::port(const QString& name) const
{
    const auto found = m_state->adverts.find(name);
    if (found == m_state->adverts.end())
        return std::nullopt;
    return *found;
}

int LoopbackDiscovery::lookups() const
{
    return m_state->lookups;
}

} // namespace quillmar::testing
