#pragma once
// What the Tossbin panel reads and asks for, and nothing else: the Tossbin's items (this
// computer's and the phone's, newest first), the file being sent and how much of it went, the
// centre's status sentence and its folder, and the workers a file can be handed to (those
// hosted in a terminal, in the directory's order) and the paired devices' names; each announced
// when it changes. Files come
// in only through the centre's copy (`addFile`: a safe, free name), and leave only through
// its deletion of an item it listed. Work that waits (the catalogue, a pull, a hand-over) goes
// to the hub's one owner of unawaited tasks. `tossbinSurface` is the hub's forwarder over its
// Tossbin centre. Main thread only.

#include "models/Workers/Worker.h"
#include "protocol/Messages/TossbinMessages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class CompanionRuntime;

class TossbinSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TossbinSurface() override;

    [[nodiscard]] virtual QList<TossbinItem> allItems() const = 0;
    [[nodiscard]] virtual std::optional<QString> sendingName() const = 0;
    [[nodiscard]] virtual double sendingFraction() const = 0;
    [[nodiscard]] virtual std::optional<QString> status() const = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    [[nodiscard]] virtual QList<Worker> terminalWorkers() const = 0;
    // The names of the paired devices, in pairing order; empty while none is paired.
    [[nodiscard]] virtual QStringList pairedDevices() const = 0;
    // Whether a paired device is connected now (announced with `pairedDevicesChanged`).
    [[nodiscard]] virtual bool phoneConnected() const = 0;

    // The folder listed again.
    virtual void rescan() = 0;
    // Tells the phone what this computer holds.
    virtual void announceCatalogue() = 0;
    // Copies a local file in; false when it could not be read or copied.
    virtual bool addFile(const QString& path) = 0;
    virtual void remove(const TossbinItem& item) = 0;
    virtual void sendToPhone(const TossbinItem& item) = 0;
    virtual void requestPull(const TossbinItem& item) = 0;
    virtual void cancelSend() = 0;
    virtual void useInWorker(const TossbinItem& item, const WorkerID& worker) = 0;

Q_SIGNALS:
    void itemsChanged();
    void sendingChanged();
    void statusChanged();
    void workersChanged();
    void pairedDevicesChanged();
};

// What a file sent from here goes to, named from the paired devices: the one device's name,
// "your paired devices" for several, none while none is paired.
[[nodiscard]] std::optional<QString> tossbinRecipient(const QStringList& pairedDevices);
// What a send says while no device is paired.
[[nodiscard]] QString tossbinNoPhonePaired();
// "Pixel test isn't connected": why a file cannot be sent to a paired phone now.
[[nodiscard]] QString tossbinNotConnected(const QString& recipient);

// The hub's forwarder, owned by `parent`; it holds the hub weakly. Without a Tossbin centre
// it reads empty and does nothing.
[[nodiscard]] TossbinSurface* tossbinSurface(CompanionRuntime& runtime, QObject* parent);

} // namespace quillmar::runtime
