/*
 * Admits machine peers on the account root's endorsement, and stores introduced peers and added
 * worker grants as JSON lists under a root folder. A pin passes every check before it changes the
 * trust store, the list in memory, the saved list and the relay client, in that order. Loading
 * goes through loadFile and readEntries, which salvage the good entries of a damaged list, and
 * saving goes through saveList. pinAtStart puts known peers into the trust store, and senderOf
 * classes a device from the same peer lists.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "protocol/Authority/AuthorityGrantVerification.h"
#include "protocol/Authority/AuthorityRootDelegation.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/StrictJson/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <exception>
#include <optional>

namespace quillmar::supervisor {

namespace {

constexpr qsizetype kPinKeySize = 32;

QString inRoot(const QString& root, const char* name) { return QDir(root).filePath(QString::fromLatin1(name)); }

bool isKey(const QByteArray& bytes) { return bytes.size() == kPinKeySize; }

// Serves as the check readEntries applies to each entry; an empty result drops the entry and marks
// the list as not whole.
std::optional<SupervisorPeer> checkedPeer(SupervisorPeer peer)
{
    if (peer.deviceID.isNull() || !isKey(peer.signingKey) || !isKey(peer.agreementKey))
        return std::nullopt;
    return peer;
}

std::optional<SupervisorWorkerGrant> checkedGrant(SupervisorWorkerGrant grant)
{
    if (grant.channel.isEmpty() || !isKey(grant.workerAgreementKey) || !isKey(grant.workerSigningKey))
        return std::nullopt;
    // A break-glass key of the wrong size costs only that key. The grant is kept and the list
    // still counts as whole.
    if (grant.breakGlassKey && !isKey(*grant.breakGlassKey))
        grant.breakGlassKey.reset();
    return grant;
}

// The texts of the elements of a JSON array, in order; `text` is one array `parseJson` read.
QList<QByteArrayView> arrayElementTexts(QByteArrayView text)
{
    // The elements are views into text, which must outlive them. For [{"a":1},2] the depth is 1
    // inside the outer array, so the comma after the object ends {"a":1} and the closing bracket
    // ends 2. The comma or colon inside a nested value or a string never splits.
    QList<QByteArrayView> elements;
    qsizetype depth = 0;
    qsizetype start = -1;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character too, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // Runs before the character is interpreted, so the opening quote, bracket or brace belongs
        // to the element it starts.
        if (depth == 1 && start < 0 && !blank && c != ',' && c != ']')
            start = i;
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ',' && depth == 1) || ((c == ']' || c == '}') && --depth == 0)) {
            // Reached at a comma of the outer array or at its closing bracket; closing an inner
            // value only lowers the depth. For an empty array start is still -1 and nothing is
            // appended.
            if (start >= 0)
                elements.append(text.sliced(start, i - start));
            start = -1;
        }
    }
    return elements;
}

// The entries of a file as a list of `T`, each checked by `check`. `whole` is false when the
// file does not read as one array of good entries. Each entry is read strictly on its own (one
// reading only), so a key given twice in one entry costs that entry alone.
template <typename T, typename Check>
QList<T> readEntries(const QByteArray& text, Check check, bool& whole)
{
    QList<T> out;
    whole = false;
    QJsonValue value;
    try {
        // The whole text is parsed first because arrayElementTexts does no checking of its own and
        // relies on well-formed JSON.
        value = parseJson(text);
    } catch (const std::exception&) {
        return out;
    }
    if (!value.isArray())
        return out;
    // Holds until an entry fails, so an empty array counts as whole.
    whole = true;
    for (const QByteArrayView element : arrayElementTexts(text)) {
        std::optional<T> entry;
        try {
            // An exception here leaves the entry empty, so an unreadable element is treated like
            // one that is no object or fails its check, and the loop goes on to the next.
            const QJsonValue one = strictjson::parse(element);
            if (one.isObject())
                entry = check(fromJson<T>(one));
        } catch (const std::exception&) {
        }
        if (entry)
            out.append(std::move(*entry));
        else
            whole = false;
    }
    return out;
}

// A missing file gives an empty list without a log line. One that cannot be read gives an empty
// list and a line. One that reads in part gives its good entries, in order, after the file is kept
// aside.
template <typename T, typename Check>
QList<T> loadFile(const QString& root, const char* name, Check check, const SupervisorPeerPins::Log& log)
{
    const QString path = inRoot(root, name);
    const SupervisorFiles::Read read = SupervisorFiles::readNoFollow(path);
    if (!read.exists)
        return {};
    const QString fileName = QString::fromLatin1(name);
    if (!read.error.isEmpty()) {
        if (log)
            log(fileName + u" cannot be read (" + read.error + u"); starting without it");
        return {};
    }
    const QByteArray& text = read.text;
    bool whole = false;
    QList<T> entries = readEntries<T>(text, check, whole);
    if (whole)
        return entries;
    // The next save writes the same path with only the entries that survived, so the unreadable
    // text has to be kept under another name before that happens.
    const bool kept = SupervisorFiles::keepAside(path, path + QString::fromLatin1(SupervisorPeerPins::kUnreadableSuffix));
    if (log) {
        log(QStringLiteral("%1 does not read whole; %2 entr%3 read from it, the file %4")
                .arg(fileName)
                .arg(entries.size())
                .arg(entries.size() == 1 ? u"y" : u"ies")
                .arg(kept ? u"kept as " + fileName + QString::fromLatin1(SupervisorPeerPins::kUnreadableSuffix)
                          : QStringLiteral("could not be kept aside")));
    }
    return entries;
}

// Encoding comes before writing, so a list that cannot be encoded leaves the stored one untouched.
template <typename T>
bool saveList(const QString& root, const char* name, const QList<T>& list)
{
    QByteArray text;
    try {
        text = encodeJson(list);
    } catch (const std::exception&) {
        return false;
    }
    return SupervisorFiles::writeOwnerOnly(root, inRoot(root, name), text);
}

// No negotiated suite is set here, and the machine id is not carried over; senderOf therefore
// works from the SupervisorPeer lists and not from these records.
networking::PairingPeer classicRecord(const SupervisorPeer& peer, Date now)
{
    networking::PairingPeer record;
    record.deviceID = DeviceID(peer.deviceID);
    record.name = peer.name;
    record.signingKey = peer.signingKey;
    record.agreementKey = peer.agreementKey;
    record.pairedAt = now;
    return record;
}

} // namespace

// The identity, trust store and clock are used without a null check when a peer is pinned, so they
// must be set. The log, relay and publishSnapshot callbacks may be empty.
SupervisorPeerPins::SupervisorPeerPins(Inputs inputs, QList<SupervisorPeer> introduced)
    : m_in(std::move(inputs)), m_introduced(std::move(introduced))
{
}

void SupervisorPeerPins::log(const QString& line) const
{
    if (m_in.log)
        m_in.log(line);
}

// Each refusal logs its reason and returns before anything is changed, so a refused peer leaves
// the trust store, the list and the relay as they were.
void SupervisorPeerPins::pinIntroducedPeer(const SupervisorInbound::PinPeer& pin)
{
    const QString refusing = u"refusing to pin " + text::withControlsReplaced(pin.name) + u" \u2014 ";
    const std::optional<QByteArray>& root = m_in.identity->rootSigningKey;
    if (!root) {
        log(refusing + u"this supervisor was born with no account root to check an endorsement against "
                       u"(\u00a76.3.7 stands)");
        return;
    }
    // The sizes first: nothing offered is parsed before it has the form of a key.
    if (!isKey(pin.signingKey) || !isKey(pin.agreementKey)) {
        log(refusing + u"the keys offered are not the right size");
        return;
    }
    const std::optional<authority::AuthorityRootDelegation> delegation =
        authority::AuthorityRootDelegation::decode(pin.endorsement);
    if (!delegation) {
        log(refusing + u"its endorsement could not be read");
        return;
    }
    // The endorsement speaks for the keys inside the delegation, while the keys pinned below come
    // from the frame. Without this comparison an endorsement of one key pair could admit another.
    if (delegation->signingKey != pin.signingKey || delegation->agreementKey != pin.agreementKey) {
        log(refusing + u"its endorsement names different keys than the frame does");
        return;
    }
    const authority::AuthorityGrantVerification::Outcome outcome = authority::AuthorityGrantVerification::verify(
        QString(), delegation->tenure, delegation->workerID, delegation->agreementKey, delegation->signingKey,
        pin.endorsement, std::nullopt, root);
    // The refusal is dereferenced only on this branch, where the outcome is not an endorsement.
    if (!outcome.isEndorsed()) {
        log(refusing + u"the account root did not endorse it ("
            + authority::AuthorityGrantVerification::description(*outcome.refusal()) + u")");
        return;
    }

    // A null machine id is stored as absent, so the saved entry does not carry an id that names no
    // machine.
    const SupervisorPeer peer{pin.deviceID, pin.name, pin.signingKey, pin.agreementKey,
                              pin.machineID.isNull() ? std::nullopt : std::optional<QUuid>(pin.machineID)};
    m_in.trust->upsert(classicRecord(peer, m_in.clock->now()));
    // Pinning a device again replaces its earlier entry and moves it to the end, which keeps one
    // entry per device.
    m_introduced.removeIf([&](const SupervisorPeer& known) { return known.deviceID == peer.deviceID; });
    m_introduced.append(peer);
    // A failed write leaves the list in memory as it stands; the next pin writes it again.
    (void)saveIntroducedPeers(m_in.workspaceRoot, m_introduced);
    // The client is asked for at the moment of pinning and may be absent; the pin stands without
    // it.
    if (const std::shared_ptr<relay::RelayClient> client = m_in.relay ? m_in.relay() : nullptr) {
        // The peer is already in the trust store and the list, so an exception from the client
        // does not undo the pin or stop the snapshot.
        try {
            client->addPeerSigningKey(peer.signingKey, DeviceID(peer.deviceID));
        } catch (const std::exception&) {
        }
    }
    log(u"pinned " + text::withControlsReplaced(pin.name)
        + u" on the account root's endorsement \u2014 it can now ask for journals");
    // Comes last, so whatever is published is gathered after the trust store and the list have
    // changed.
    if (m_in.publishSnapshot)
        m_in.publishSnapshot();
}

// An introduced peer is a machine peer whatever its machine id. A birth peer is one only with a
// machine id that is not null; a birth peer without it, or a device in neither list, is classed as
// a phone.
SupervisorInbound::Sender SupervisorPeerPins::senderOf(const DeviceID& device, const QList<SupervisorPeer>& birthPeers,
                                                       const QList<SupervisorPeer>& introducedPeers)
{
    const QUuid id = device.rawValue();
    const auto same = [&](const SupervisorPeer& peer) { return peer.deviceID == id; };
    if (std::any_of(introducedPeers.begin(), introducedPeers.end(), same))
        return SupervisorInbound::Sender::machinePeer;
    const auto birth = std::find_if(birthPeers.begin(), birthPeers.end(), [&](const SupervisorPeer& peer) {
        return same(peer) && peer.machineID && !peer.machineID->isNull();
    });
    return birth == birthPeers.end() ? SupervisorInbound::Sender::phone : SupervisorInbound::Sender::machinePeer;
}

// Introduced peers go in second, so for a device in both lists the introduced record is the last
// one handed to the trust store. Each record's pairedAt is the time passed in, not that of the
// first pinning.
void SupervisorPeerPins::pinAtStart(networking::PairingTrustStore& trust, const QList<SupervisorPeer>& birthPeers,
                                    const QList<SupervisorPeer>& introducedPeers, Date now)
{
    for (const SupervisorPeer& peer : birthPeers)
        trust.upsert(classicRecord(peer, now));
    for (const SupervisorPeer& peer : introducedPeers)
        trust.upsert(classicRecord(peer, now));
}

QString SupervisorPeerPins::introducedPeersPath(const QString& root) { return inRoot(root, kIntroducedPeersFileName); }

QString SupervisorPeerPins::addedGrantsPath(const QString& root) { return inRoot(root, kAddedGrantsFileName); }

QList<SupervisorPeer> SupervisorPeerPins::loadIntroducedPeers(const QString& root, const Log& log)
{
    QList<SupervisorPeer> peers = loadFile<SupervisorPeer>(root, kIntroducedPeersFileName, checkedPeer, log);
    // One entry per device, the last kept at its place.
    QList<SupervisorPeer> unique;
    // Entries for devices A, B and A again end as B followed by the second A. The device id is
    // compared before the peer is moved into the list.
    for (SupervisorPeer& peer : peers) {
        unique.removeIf([&](const SupervisorPeer& known) { return known.deviceID == peer.deviceID; });
        unique.append(std::move(peer));
    }
    return unique;
}

bool SupervisorPeerPins::saveIntroducedPeers(const QString& root, const QList<SupervisorPeer>& peers)
{
    return saveList(root, kIntroducedPeersFileName, peers);
}

// Unlike introduced peers, the grants are returned as read, so two entries for one channel both
// stay.
QList<SupervisorWorkerGrant> SupervisorPeerPins::loadAddedGrants(const QString& root, const Log& log)
{
    return loadFile<SupervisorWorkerGrant>(root, kAddedGrantsFileName, checkedGrant, log);
}

// Only the channel decides what counts as added: with a and b born and a, b and c granted, c alone
// is written. A grant on a born channel is left out even if its keys differ. The list is written
// whole each time, so having nothing added stores an empty list.
bool SupervisorPeerPins::saveAddedGrants(const QString& root, const QList<SupervisorWorkerGrant>& granted,
                                         const QList<SupervisorWorkerGrant>& born)
{
    QSet<QString> bornChannels;
    for (const SupervisorWorkerGrant& grant : born)
        bornChannels.insert(grant.channel);
    QList<SupervisorWorkerGrant> added;
    for (const SupervisorWorkerGrant& grant : granted) {
        if (!bornChannels.contains(grant.channel))
            added.append(grant);
    }
    return saveList(root, kAddedGrantsFileName, added);
}

} // namespace quillmar::supervisor
