/*
 * Keeps the adopted workers and the sent swaps in one JSON file under a root directory. Loading
 * first decodes the file strictly and checks rules that span several entries; if either step
 * fails, salvage picks out the workers that still decode one by one. The damaged file is copied
 * aside before load returns, ahead of any save the caller makes with the reduced state. Saving and
 * loading meet only in the key names used by encode and decode, so these have to change together.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace quillmar::supervisor {

void SupervisorState::AdoptedWorker::encode(JsonObjectWriter& out) const
{
    out.write(u"at", at);
    out.write(u"channel", channel);
    out.write(u"manifest", manifest);
    // Wrapped here and unwrapped in decode, so both sides have to agree on the form. A JSON number
    // held as a double is exact only up to 2^53: 9007199254740993 would come back as
    // 9007199254740992.
    out.write(u"outboundHighWater", ExactUInt64{outboundHighWater});
    out.write(u"registeredName", registeredName);
    out.write(u"workerID", workerID);
}

// Every field is required, so one missing key fails the worker: in a strict load that rejects the
// whole file, in a salvage only this entry. A field added later as required would do the same to
// files already written; swaps shows the optional way.
SupervisorState::AdoptedWorker SupervisorState::AdoptedWorker::decode(const JsonObjectReader& in)
{
    AdoptedWorker worker;
    worker.at = in.required<Date>(u"at");
    worker.channel = in.required<QString>(u"channel");
    worker.manifest = in.required<RuntimeManifest>(u"manifest");
    worker.outboundHighWater = in.required<ExactUInt64>(u"outboundHighWater").number;
    worker.registeredName = in.required<QString>(u"registeredName");
    worker.workerID = in.required<WorkerID>(u"workerID");
    return worker;
}

void SupervisorState::SentSwap::encode(JsonObjectWriter& out) const
{
    out.write(u"caseID", caseID);
    out.write(u"workerID", workerID);
}

SupervisorState::SentSwap SupervisorState::SentSwap::decode(const JsonObjectReader& in)
{
    // Filled by position, so the worker's id has to stay first, in the order the struct declares
    // its members.
    return {in.required<WorkerID>(u"workerID"), in.required<WorkSessionID>(u"caseID")};
}

void SupervisorState::encode(JsonObjectWriter& out) const
{
    // Left out when none waits: the file reads as before swaps were kept.
    if (!swaps.isEmpty())
        out.write(u"swaps", swaps);
    out.write(u"workers", workers);
}

SupervisorState SupervisorState::decode(const JsonObjectReader& in)
{
    SupervisorState state;
    state.workers = in.required<QMap<QString, AdoptedWorker>>(u"workers");
    // Matches encode, which omits an empty list: a missing key reads back as no swaps, and the
    // state survives the round trip.
    state.swaps = in.optional<QList<SentSwap>>(u"swaps").value_or(QList<SentSwap>());
    return state;
}

QString SupervisorState::filePath(const QString& root) { return QDir(root).filePath(QString::fromLatin1(kFileName)); }

namespace {

// One entry of a file that does not decode whole: the worker, or nothing when the entry
// does not decode on its own.
struct SalvagedWorker {
    std::optional<SupervisorState::AdoptedWorker> worker;

    void encode(JsonObjectWriter& out) const
    {
        if (worker)
            worker->encode(out);
    }
    static SalvagedWorker decode(const JsonObjectReader& in)
    {
        // The error is caught inside the single entry so that decoding of the surrounding map goes
        // on. With three workers of which one lacks its channel, the map still has three entries,
        // one of them without a worker. Another kind of Error is not caught here and ends the
        // salvage with an empty state.
        try {
            return {SupervisorState::AdoptedWorker::decode(in)};
        } catch (const DecodingError&) {
            return {};
        }
    }
};

struct SalvagedState {
    QMap<QString, SalvagedWorker> workers;

    void encode(JsonObjectWriter& out) const { out.write(u"workers", workers); }
    // Only the workers are read. Swaps are not salvaged, so a state recovered this way starts with
    // none.
    static SalvagedState decode(const JsonObjectReader& in)
    {
        return {in.required<QMap<QString, SalvagedWorker>>(u"workers")};
    }
};

// The entries of a file that do decode, each on its own; an entry filed under a name other
// than its own channel is dropped. Empty when the file is no object of worker objects.
SupervisorState salvage(const QByteArray& text)
{
    SupervisorState state;
    try {
        const auto salvaged = decodeJson<SalvagedState>(text);
        for (auto it = salvaged.workers.constBegin(); it != salvaged.workers.constEnd(); ++it) {
            // The same rule that consistent applies to keys. As a salvaged state also has no
            // swaps, it would pass that check.
            if (it->worker && it->worker->channel == it.key())
                state.workers.insert(it.key(), *it->worker);
        }
    } catch (const Error&) {
    }
    return state;
}

// Checks what decoding single entries cannot see: a worker on channel b filed under key a decodes
// well but is rejected here.
bool consistent(const SupervisorState& state)
{
    for (auto it = state.workers.constBegin(); it != state.workers.constEnd(); ++it) {
        if (it.key() != it->channel)
            return false;
    }
    // A worker may have at most one swap waiting. Two swaps with the same worker fail even if they
    // name the same case, while two workers may share a case.
    QSet<WorkerID> swapped;
    for (const SupervisorState::SentSwap& swap : state.swaps) {
        if (swapped.contains(swap.workerID))
            return false;
        swapped.insert(swap.workerID);
    }
    return true;
}

} // namespace

SupervisorState SupervisorState::load(const QString& root, const Log& log)
{
    const QString path = filePath(root);
    const SupervisorFiles::Read read = SupervisorFiles::readNoFollow(path);
    // No file yet means an empty state without a log line, unlike a file that is there but cannot
    // be read.
    if (!read.exists)
        return {};
    if (!read.error.isEmpty()) {
        if (log)
            log(u"the state file cannot be read (" + read.error + u"); starting with no adopted workers");
        return {};
    }
    const QByteArray& text = read.text;
    try {
        SupervisorState state = decodeJson<SupervisorState>(text);
        // An inconsistent state is not returned but falls through to the salvage, just like a
        // decoding error. If one of three workers is filed under a wrong key, the other two are
        // kept and all swaps are dropped.
        if (consistent(state))
            return state;
    } catch (const Error&) {
    }
    // May come back empty; the file is still put aside and the line then reports 0 workers.
    SupervisorState state = salvage(text);
    const bool kept = SupervisorFiles::keepAside(path, QDir(root).filePath(QString::fromLatin1(kUnreadableFileName)));
    if (log) {
        log(QStringLiteral("the state file does not decode; %1 adopted worker(s) read from it, the file %2")
                .arg(state.workers.size())
                .arg(kept ? u"kept as " + QString::fromLatin1(kUnreadableFileName)
                          : QStringLiteral("could not be kept aside")));
    }
    return state;
}

QByteArray SupervisorState::encoded() const { return encodeJson(*this); }

bool SupervisorState::save(const QString& root) const
{
    QByteArray text;
    try {
        // Encoding finishes before the file is touched, so a state that cannot be encoded returns
        // false and leaves the saved file as it was.
        text = encoded();
    } catch (const Error&) {
        return false;
    }
    return SupervisorFiles::writeOwnerOnly(root, filePath(root), text);
}

} // namespace quillmar::supervisor
