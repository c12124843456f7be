// The agent shim over a relay on 127.0.0.1, with the test as the worker's holder: it seals
// and signs as the companion does, sends authority grants whose endorsements the C++ side
// makes (this holder's signature, the account root's delegation), and reads what the shim
// answers. A grant the shim cannot verify is answered with an error event and pins nothing;
// an endorsed one is confirmed under the old keys, after which the shim seals for the new
// holder alone.

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Authority/AuthorityRootDelegation.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::shimtest {
namespace {

using namespace Qt::StringLiterals;
using relay::testing::TestRelay;
using tests::runWithin;

// One holder's keys: raw private halves kept, public halves derived.
struct HolderKeys {
    // Each HolderKeys draws its own random halves when it is constructed, so m_holder, m_root,
    // incoming and stranger are four unrelated key pairs without any setup. A copy would share the
    // keys of its source.
    QByteArray agreementPrivate = crypto::SecureRandom::bytes(32);
    QByteArray signingPrivate = crypto::SecureRandom::bytes(32);
    [[nodiscard]] QByteArray agreementPublic() const
    {
        return crypto::X25519PrivateKey::fromRaw(agreementPrivate).publicKey().rawRepresentation();
    }
    [[nodiscard]] QByteArray signingPublic() const
    {
        return crypto::Ed25519PrivateKey::fromRaw(signingPrivate).publicKey();
    }
};

// The fixture plays the holder: it mints the worker's identity, hands it to a real shim process
// through the environment, and talks to that process over the relay channel in the mac role. Test
// bodies must call registerShim() first, because the grants need the worker id it returns.
class ShimOverRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without node there is no shim to run, so the test is skipped before anything starts.
        // TearDown still runs after a skip, which is why it looks at the process state first.
        m_node = QStandardPaths::findExecutable(u"node"_s);
        if (m_node.isEmpty())
            GTEST_SKIP() << "node is not installed";
        m_relay.start();
        // The identity carries the holder's two public keys and the root's signing key. The root
        // key given here matches the private half that delegation() signs with, so the shim has
        // something to check a delegation against.
        m_worker = WorkerChannelCodec::mintRelayWorker(m_holder.agreementPublic(), m_holder.signingPublic(),
                                                       u"relay-token"_s, m_root.signingPublic());
        ASSERT_TRUE(m_app.isValid());
        // The environment starts empty, so the shim sees only the variables inserted below and
        // nothing from the shell that runs the tests. PATH may therefore lack node's folder; the
        // process is started by the full path in m_node instead.
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        environment.insert(u"HOME"_s, m_app.path());
        environment.insert(u"QUILLMAR_APP_ROOT"_s, m_app.path());
        environment.insert(u"QUILLMAR_WORKER_NAME"_s, u"box-1"_s);
        environment.insert(u"QUILLMAR_RUNTIME_CMD"_s, u"/bin/true"_s);
        environment.insert(RelayEnv::relayURL.toString(), m_relay.url().toString());
        environment.insert(RelayEnv::identity.toString(), m_worker.identityBlob);
        m_shim.setProcessEnvironment(environment);
        m_shim.setWorkingDirectory(m_app.path());
        m_shim.start(m_node, {QStringLiteral(QUILLMAR_SOURCE_ROOT "/containers/agent-shim/src/shim.js")});
        ASSERT_TRUE(m_shim.waitForStarted(60000));
        m_channel = std::make_unique<relay::WorkerChannelClient>(m_relay.url(), m_worker.channel,
                                                                 WorkerChannelRole::mac, m_clock);
        m_channel->connect();
    }

    void TearDown() override
    {
        // The shim's error output is added only to a test that has already failed. It holds what
        // has not been read yet: text a test took with readAllStandardError() does not show up
        // here again.
        if (HasFailure())
            ADD_FAILURE() << "the shim wrote: " << m_shim.readAllStandardError().toStdString();
        // The process is ended and waited for here, so that m_shim is not destroyed while its
        // program still runs and m_app's folder is not removed beneath it.
        if (m_shim.state() != QProcess::NotRunning) {
            m_shim.kill();
            m_shim.waitForFinished(5000);
        }
    }

    // Only the holder's agreement key varies; the worker's key and the sealing context stay the
    // same. Passing m_holder or the incoming holder thus decides whose frames can be opened.
    [[nodiscard]] link::PayloadSealer sealerOf(const HolderKeys& holder) const
    {
        return WorkerChannelCodec::channelSealer(holder.agreementPrivate, m_worker.workerAgreementPublicKey,
                                                 m_worker.sealingContext);
    }

    void send(const QByteArray& payload)
    {
        // The sequence is raised before use, so the first frame carries 1, the next 2 and so on.
        // Frames are always sealed and signed with m_holder's keys, grants included: a change of
        // holder is asked for under the old keys.
        const SealedWorkerFrame frame =
            WorkerChannelCodec::seal(payload, m_worker.channel, WorkerChannelRole::mac, ++m_sequence, m_clock.now(),
                                     sealerOf(m_holder), crypto::Ed25519PrivateKey::fromRaw(m_holder.signingPrivate));
        runWithin(m_channel->send(frame, 600));
    }

    // The next frame of the shim's that opens under `holder`'s keys and is not one of its
    // task events; an empty object when none comes.
    QJsonObject nextFrom(const HolderKeys& holder)
    {
        // Frames are consumed as they are read, including the ones skipped. A frame sealed for
        // another holder is lost once this loop has met it, so callers must ask for the old
        // holder's answer before the new holder's.
        const link::PayloadSealer sealer = sealerOf(holder);
        for (;;) {
            // The 20 seconds apply to each wait, not to the whole call: every skipped frame starts
            // a new one.
            std::optional<relay::WorkerChannelClient::Inbound> inbound =
                runWithin(m_channel->nextInbound(), std::chrono::seconds(20));
            // Callers look up fields in the empty object and get empty strings, so a missing
            // answer shows as a failed comparison instead of a crash.
            if (!inbound)
                return {};
            const auto* frame = std::get_if<SealedWorkerFrame>(&*inbound);
            if (!frame)
                continue;
            const WorkerChannelCodec::Opened opened =
                WorkerChannelCodec::open(*frame, sealer, m_worker.workerSigningPublicKey, WorkerChannelRole::worker,
                                         m_worker.channel, 0);
            const auto* plaintext = std::get_if<QByteArray>(&opened);
            // A frame that does not open is noted by the name of its rejection and passed over, so
            // the test can check afterwards that no unexpected kind turned up.
            if (!plaintext) {
                m_unopened.append(workerFrameRejectionName(std::get<WorkerFrameRejection>(opened)));
                continue;
            }
            const QJsonObject object = QJsonDocument::fromJson(*plaintext).object();
            const QJsonObject kind = object.value(u"event").toObject().value(u"kind").toObject();
            // Error events are let through because a refused grant is answered with one. Other
            // events may arrive at any moment and would otherwise be taken for the answer.
            if (object.value(u"type") == u"event"_s && !kind.contains(u"error"))
                continue;
            return object;
        }
    }

    // Answers the shim's registration: the worker id it then uses.
    WorkerID registerShim()
    {
        // This relies on the registration being the first frame that nextFrom() lets through. A
        // wrong type is recorded as a failure but does not stop the function, since it has to
        // return an id.
        const QJsonObject registration = nextFrom(m_holder);
        EXPECT_EQ(registration.value(u"type").toString(), u"register"_s);
        const WorkerID worker(QUuid::createUuid());
        send(IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Registered{worker, u"session"_s, 3}}));
        return worker;
    }

    // A grant of `tenure` to `next`'s keys, endorsed by `endorsement`.
    static QByteArray grant(const WorkerID& worker, const QString& tenure, const HolderKeys& next,
                            const QByteArray& endorsement)
    {
        // The tenure is taken as text, not as a QUuid, so that a malformed one can be sent. The
        // endorsement field holds either a bare signature from tenureSignature() or an encoded
        // delegation from delegation().
        QJsonObject frame{{u"type"_s, u"authorityGrant"_s},
                          {u"workerID"_s, worker.rawValue().toString(QUuid::WithoutBraces).toUpper()},
                          {u"tenure"_s, tenure},
                          {u"agreementKey"_s, QString::fromLatin1(next.agreementPublic().toBase64())},
                          {u"signingKey"_s, QString::fromLatin1(next.signingPublic().toBase64())},
                          {u"endorsement"_s, QString::fromLatin1(endorsement.toBase64())}};
        return QJsonDocument(frame).toJson(QJsonDocument::Compact);
    }

    // The signature covers the channel, the tenure and both of next's public keys, so it fits one
    // grant only. The signer is a parameter so that a stranger's signature can be made as easily
    // as the holder's.
    [[nodiscard]] QByteArray tenureSignature(const HolderKeys& signer, const QUuid& tenure, const HolderKeys& next) const
    {
        const auto bytes = authority::AuthorityEndorsement::grantSigningBytes(m_worker.channel, tenure,
                                                                              next.agreementPublic(), next.signingPublic());
        return crypto::Ed25519PrivateKey::fromRaw(signer.signingPrivate).sign(*bytes);
    }

    [[nodiscard]] QByteArray delegation(const WorkerID& worker, const QUuid& tenure, const HolderKeys& named) const
    {
        // The delegation is built with an empty signature, signed over its own signing bytes with
        // the root's key, and only then encoded. Encoding before the signature is set would send
        // it out unsigned.
        authority::AuthorityRootDelegation made{tenure, worker, named.agreementPublic(), named.signingPublic(),
                                                1'767'225'600'123, {}};
        made.signature = crypto::Ed25519PrivateKey::fromRaw(m_root.signingPrivate).sign(*made.signingBytes());
        return *made.encode();
    }

    QString m_node;
    // No test moves this clock, so every frame sent carries the same time and only m_sequence
    // rises.
    ManualClock m_clock{Date::fromUnixSeconds(1'767'225'600)};
    TestRelay m_relay;
    HolderKeys m_holder;
    HolderKeys m_root;
    MintedRelayWorker m_worker;
    QTemporaryDir m_app;
    QProcess m_shim;
    std::unique_ptr<relay::WorkerChannelClient> m_channel;
    quint64 m_sequence = 0;
    // Shared by all nextFrom() calls of a test, whichever holder they read for, in order of
    // arrival.
    QStringList m_unopened;
};

TEST_F(ShimOverRelay, RefusesGrantsItCannotVerifyAndRepinsOnTheRootsDelegation)
{
    const WorkerID worker = registerShim();
    const HolderKeys incoming;
    const HolderKeys stranger;
    const QUuid tenure = QUuid::createUuid();
    const QString tenureText = tenure.toString(QUuid::WithoutBraces).toUpper();
    struct Refused {
        const char* name;
        QByteArray frame;
        QString sentence;
    };
    // Each case spoils one thing and keeps the rest valid. The second, for example, carries the
    // holder's true signature for the real tenure but writes "tenure-1" in the frame; the last two
    // are properly signed by the root but name other keys or another worker.
    const Refused refused[] = {
        {"signed by a key that is not the holder's", grant(worker, tenureText, incoming, tenureSignature(stranger, tenure, incoming)),
         u"the endorsement was not signed by the current tenure's key"_s},
        {"a tenure that is not a UUID", grant(worker, u"tenure-1"_s, incoming, tenureSignature(m_holder, tenure, incoming)),
         u"the tenure is not a UUID"_s},
        {"a delegation for other keys", grant(worker, tenureText, incoming, delegation(worker, tenure, stranger)),
         u"the delegation names different incoming keys than the grant does"_s},
        {"a delegation for another worker",
         grant(worker, tenureText, incoming, delegation(WorkerID(QUuid::createUuid()), tenure, incoming)),
         u"the delegation is about a different worker"_s},
    };
    // All four grants go to the same running shim. Each answer must still open under m_holder's
    // keys, which also shows that the refusals before it changed no keys. The text is compared
    // whole, as in "The authority grant was refused: the tenure is not a UUID."
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        send(r.frame);
        const QJsonObject answer = nextFrom(m_holder);
        EXPECT_EQ(answer.value(u"event").toObject().value(u"kind").toObject().value(u"error").toObject().value(u"message").toString(),
                  QString(u"The authority grant was refused: "_s + r.sentence + u'.'));
    }

    // The account root's delegation for exactly this grant: confirmed under the old keys.
    send(grant(worker, tenureText, incoming, delegation(worker, tenure, incoming)));
    // The confirmation has to be read before the registration below, since reading with the
    // incoming keys first would discard it. The tenure is compared as a UUID, so letter case does
    // not matter.
    const QJsonObject pinned = nextFrom(m_holder);
    EXPECT_EQ(pinned.value(u"type").toString(), u"authorityPinned"_s);
    EXPECT_EQ(QUuid::fromString(pinned.value(u"tenure").toString()), tenure);
    // Then the shim registers with the new holder, sealed for it alone.
    const QJsonObject registration = nextFrom(incoming);
    EXPECT_EQ(registration.value(u"type").toString(), u"register"_s);
    // A frame still sealed for the old holder would be noted here when met under the incoming
    // keys. One such entry is tolerated; a second, or a rejection of another kind, fails the test.
    EXPECT_TRUE(m_unopened.isEmpty() || m_unopened == QStringList{u"undecryptable"_s}) << m_unopened.join(u' ').toStdString();
    // This takes everything the shim has written so far, covering the refusals and the accepted
    // grant. Neither the new signing key nor the relay token may appear in it.
    const QByteArray log = m_shim.readAllStandardError();
    EXPECT_FALSE(log.contains(incoming.signingPublic().toBase64())) << log.toStdString();
    EXPECT_FALSE(log.contains("relay-token")) << log.toStdString();
}

// Here the current holder endorses the grant itself, with no delegation from the root. The tenure
// is also sent as QUuid writes it, without the upper case used in the other test.
TEST_F(ShimOverRelay, RepinsOnTheHoldersOwnSignature)
{
    const WorkerID worker = registerShim();
    const HolderKeys incoming;
    const QUuid tenure = QUuid::createUuid();
    send(grant(worker, tenure.toString(QUuid::WithoutBraces), incoming, tenureSignature(m_holder, tenure, incoming)));
    EXPECT_EQ(nextFrom(m_holder).value(u"type").toString(), u"authorityPinned"_s);
    EXPECT_EQ(nextFrom(incoming).value(u"type").toString(), u"register"_s);
}

} // namespace
} // namespace quillmar::shimtest
