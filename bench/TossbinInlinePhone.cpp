// The phone of quillmar_tossbininlinebench, in a process of its own so that what it keeps
// while it reads (the envelopes, their parse and their checks) is not counted as the
// sender's memory. It dials the local link as the paired test phone does, asks for the vision
// pin to bind, and prints "bound" once the pin has come; then, for each pass, it takes the
// given number of envelopes and prints "took N" (N below the number when the link ended).
//
// Arguments, in order: the link's port, the phone's device id, its 32-byte signing key, the
// computer's 32-byte signing public key, the phone's 32-byte agreement private key, the
// computer's 32-byte agreement public key (keys in hex), the relay token the sealer is made
// with, the envelopes of a pass and the number of passes.

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Link/PayloadSealer.h"

#include "models/Foundation/Clock.h"

#include "LinkPhoneBench.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

using namespace quillmar;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::quietPasses(1);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 10) {
        std::fprintf(stderr, "usage: %s port device signing-key mac-signing-key agreement-key mac-agreement-key "
                             "token envelopes passes\n",
                     argv[0]);
        return 2;
    }
    const auto hex = [&](int at) { return QByteArray::fromHex(arguments.at(at).toLatin1()); };
    const quint16 port = arguments.at(1).toUShort();
    const std::optional<DeviceID> device = DeviceID::fromString(arguments.at(2));
    const int envelopes = arguments.at(8).toInt();
    const int passes = arguments.at(9).toInt();
    if (port == 0 || !device || envelopes < 1 || passes < 1) {
        std::fprintf(stderr, "a port, a device id and positive counts are needed\n");
        return 2;
    }
    const link::PayloadSealer sealer = link::PayloadSealer::initClassic(hex(5), hex(6), arguments.at(7));

    ManualClock clock;
    testing::PhonePeer phone(*device, std::make_shared<testing::RawSigningKeyProvider>(hex(3)), 0, clock);
    phone.setPeerSigningKey(hex(4));
    phone.connectTo(QStringLiteral("127.0.0.1"), port);
    QElapsedTimer limit;
    limit.start();
    while (phone.state() == testing::PhonePeer::State::connecting && limit.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (phone.state() != testing::PhonePeer::State::connected) {
        std::fprintf(stderr, "the phone did not connect to the local link\n");
        return 1;
    }

    using quillmar::tests::runTask;
    // The first envelope binds the phone; its catch-up comes before the vision pin.
    runTask(bench::sendOn(phone, Payload::VisionPinRequestCase{}));
    QCoro::Task<bool> bound = bench::drainToVisionPin(phone.inbound(), sealer);
    if (!runTask(bound, std::chrono::milliseconds(10'000))) {
        std::fprintf(stderr, "the phone was not bound to the local link\n");
        return 1;
    }
    std::printf("bound\n");
    std::fflush(stdout);
    for (int pass = 0; pass < passes; ++pass) {
        QCoro::Task<int> draining = bench::drainEnvelopes(phone.inbound(), envelopes);
        const int taken = runTask(draining, std::chrono::milliseconds(300'000));
        std::printf("took %d\n", taken);
        std::fflush(stdout);
        if (taken != envelopes)
            return 1;
    }
    return 0;
}
