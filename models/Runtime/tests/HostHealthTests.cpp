/*
 * Checks how a host's health record takes in signals, how its status and display line change with
 * age, how it reads and writes as JSON, and how a manifest is sorted into a host kind. The
 * time-dependent tests pass their dates in as offsets from one fixed instant, so no result depends
 * on the clock. The larger tests are tables: a row holds the input and the expected outcome, and a
 * loop runs the same checks on each row. Records are compared whole, so a field that changes by
 * accident fails a row even when its name doesn't mention that field.
 */
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/RuntimeHostKind.h"
#include "models/Runtime/RuntimeHostManifest.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

const Date kHostHealthT0 = Date::fromUnixSeconds(1'700'000'000);

// Negative offsets give dates before the base, so -50 is a moment 50 seconds earlier.
Date hostHealthAt(double offset)
{
    return kHostHealthT0.addingSeconds(offset);
}

// The values are filled in by position, so this line depends on the order in which the record
// declares its fields. Only the host name is set, and the agent count is 0.
RuntimeHostHealth hostHealthFirstRecord()
{
    return RuntimeHostHealth{QStringLiteral("lab-box"), {}, {}, {}, {}, {}, 0};
}

} // namespace

TEST(HostHealth, FoldingSignals)
{
    const RuntimeHostHealth first = hostHealthFirstRecord();
    // Every optional field gets a value here, so a signal that clears or overwrites too much shows
    // up in the comparison. The failure at -10 is later than the sighting at -50.
    RuntimeHostHealth failing = first;
    failing.lastSeen = hostHealthAt(-50);
    failing.lastFailure = hostHealthAt(-10);
    failing.lastFailureReason = QStringLiteral("it didn't answer over SSH");
    failing.latency = 0.5;
    failing.lastLaunch = hostHealthAt(-40);
    failing.agentCount = 2;

    const Date now = kHostHealthT0;
    // Takes the record by value, so a change made for one row doesn't leak into `failing` or
    // `first`, which other rows use again.
    const auto with = [](RuntimeHostHealth record, auto change) {
        change(record);
        return record;
    };
    // The shared effect of verified, reached, launched, traffic and moved: the sighting becomes
    // now, and the failure date and its reason are cleared together. Latency, last launch and
    // agent count keep their values unless the row changes them as well.
    const auto seenNow = [now](RuntimeHostHealth& r) {
        r.lastSeen = now;
        r.lastFailure.reset();
        r.lastFailureReason.reset();
    };

    struct Case {
        const char* name;
        RuntimeHostHealth before;
        RuntimeHostSignal signal;
        RuntimeHostHealth after;
    };
    // Example: reached(0.042) on `failing` moves lastSeen from -50 to 0, drops the failure and
    // turns latency 0.5 into 0.042, while lastLaunch stays at -40 and agentCount at 2. An agent
    // count signal is no sighting: it leaves the dates alone, and -3 is stored as 0.
    const Case cases[] = {
        {"verified without latency keeps latency and clears failure", failing, RuntimeHostSignal::verified(),
         with(failing, seenNow)},
        {"verified with latency", first, RuntimeHostSignal::verified(0.2),
         with(first, [&](RuntimeHostHealth& r) { seenNow(r); r.latency = 0.2; })},
        {"reached sets latency", failing, RuntimeHostSignal::reached(0.042),
         with(failing, [&](RuntimeHostHealth& r) { seenNow(r); r.latency = 0.042; })},
        {"launched", failing, RuntimeHostSignal::launched(),
         with(failing, [&](RuntimeHostHealth& r) { seenNow(r); r.lastLaunch = now; })},
        {"traffic clears failure, keeps latency", failing, RuntimeHostSignal::traffic(), with(failing, seenNow)},
        {"moved", failing, RuntimeHostSignal::moved(), with(failing, seenNow)},
        {"failed keeps lastSeen", failing, RuntimeHostSignal::failed(QStringLiteral("it couldn't start a worker")),
         with(failing,
              [&](RuntimeHostHealth& r) {
                  // The failure date moves from -10 to 0 and the reason is replaced, but lastSeen
                  // stays at -50 and latency at 0.5, so the last good contact is still known after
                  // a failure.
                  r.lastFailure = now;
                  r.lastFailureReason = QStringLiteral("it couldn't start a worker");
              })},
        {"failed with empty reason stores none", failing, RuntimeHostSignal::failed(QString()),
         with(failing, [&](RuntimeHostHealth& r) { r.lastFailure = now; r.lastFailureReason.reset(); })},
        {"negative agent count stores 0", failing, RuntimeHostSignal::agentCount(-3),
         with(failing, [](RuntimeHostHealth& r) { r.agentCount = 0; })},
        {"agent count touches nothing else", first, RuntimeHostSignal::agentCount(4),
         with(first, [](RuntimeHostHealth& r) { r.agentCount = 4; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RuntimeHostHealth before = c.before;
        EXPECT_EQ(c.before.applying(c.signal, now), c.after);
        EXPECT_EQ(c.before, before) << "the receiver is not changed";
        // The result was just found equal to c.after, so this also shows that the host name
        // survives each signal, although the signals are built without one.
        EXPECT_EQ(c.after.hostID, QStringLiteral("lab-box"));
    }
}

// Status and line are worked out from the stored dates at the moment of asking. One record can
// therefore answer differently later: `failed` is unreachable at 101 and stale at 400 with no new
// signal.
TEST(HostHealth, StatusAndLineOverTime)
{
    // The times in the table are written for a window of 300 seconds: an age of 299 is inside and
    // 300 is already outside. Changing the constant means changing those rows too.
    const double window = RuntimeHostHealth::freshnessWindow;
    const RuntimeHostHealth reached = hostHealthFirstRecord().applying(RuntimeHostSignal::reached(0.042), hostHealthAt(0));
    // The failure at 100 leaves the sighting at 0 in place. At 400 the failure is exactly 300
    // seconds old and no longer counts, so the line goes back to the sighting, 400 seconds or 6
    // whole minutes ago.
    const RuntimeHostHealth failed =
        reached.applying(RuntimeHostSignal::failed(QStringLiteral("it didn't answer over SSH")), hostHealthAt(100));
    // An empty reason is stored as none, so the line ends after the age, without a dash and
    // reason: at 220 the failure is 120 seconds old, which reads as 2 minutes.
    const RuntimeHostHealth failedSilently = reached.applying(RuntimeHostSignal::failed(QString()), hostHealthAt(100));
    // A tie between failure and sighting goes to the sighting. A failure has to be strictly later
    // to make the host unreachable.
    RuntimeHostHealth sameInstant = reached;
    sameInstant.lastFailure = sameInstant.lastSeen;
    // With no sighting to fall back on, an aged-out failure leaves nothing to show, so the
    // expected line is empty.
    RuntimeHostHealth failureOnly = hostHealthFirstRecord();
    failureOnly.lastFailure = hostHealthAt(0);
    RuntimeHostHealth seenWithoutLatency = hostHealthFirstRecord();
    seenWithoutLatency.lastSeen = hostHealthAt(0);
    // A sighting ahead of the asking time has a negative age, here -1000 seconds, which is below
    // the window and so counts as fresh.
    RuntimeHostHealth future = seenWithoutLatency;
    future.lastSeen = hostHealthAt(1000);

    // `at` is the asking time in seconds after the base instant, and an empty `line` means there
    // is no text to display.
    struct Case {
        const char* name;
        RuntimeHostHealth record;
        double at;
        RuntimeHostStatus status;
        std::optional<QString> line;
    };
    // A fresh failure that is later than the sighting comes first, then a fresh sighting, and
    // otherwise the host is stale. In the row at 101 the sighting is also within the window, yet
    // the newer failure decides.
    const Case cases[] = {
        {"first record", hostHealthFirstRecord(), 0, RuntimeHostStatus::stale, std::nullopt},
        {"reached", reached, 10, RuntimeHostStatus::healthy, QStringLiteral("42 ms · Healthy")},
        {"without latency", seenWithoutLatency, 10, RuntimeHostStatus::healthy, QStringLiteral("Healthy")},
        {"age equal to window is outside", seenWithoutLatency, 300, RuntimeHostStatus::stale,
         QStringLiteral("Last seen 5 min ago")},
        {"future sighting is inside", future, 0, RuntimeHostStatus::healthy, QStringLiteral("Healthy")},
        {"fresh failure", failed, 101, RuntimeHostStatus::unreachable,
         QStringLiteral("Didn't answer just now — it didn't answer over SSH")},
        {"failure without reason", failedSilently, 220, RuntimeHostStatus::unreachable,
         QStringLiteral("Didn't answer 2 min ago")},
        {"failure aged out", failed, 400, RuntimeHostStatus::stale, QStringLiteral("Last seen 6 min ago")},
        {"failure and sighting at one instant", sameInstant, 5, RuntimeHostStatus::healthy,
         QStringLiteral("42 ms · Healthy")},
        {"old failure, never seen", failureOnly, 301, RuntimeHostStatus::stale, std::nullopt},
        {"fresh failure, never seen", failureOnly, 299, RuntimeHostStatus::unreachable,
         QStringLiteral("Didn't answer 4 min ago")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.status(hostHealthAt(c.at), window), c.status);
        EXPECT_EQ(c.record.statusLine(hostHealthAt(c.at), window), c.line);
    }
}

// Either date may be missing, and the one that exists is then used. Going from 5 to 9 to 12 makes
// each field the later one in turn, so a fixed preference for one of them would fail.
TEST(HostHealth, LastActivityIsTheLaterDate)
{
    RuntimeHostHealth record = hostHealthFirstRecord();
    EXPECT_EQ(record.lastActivity(), std::nullopt);
    record.lastFailure = hostHealthAt(5);
    EXPECT_EQ(record.lastActivity(), hostHealthAt(5));
    record.lastSeen = hostHealthAt(9);
    EXPECT_EQ(record.lastActivity(), hostHealthAt(9));
    record.lastFailure = hostHealthAt(12);
    EXPECT_EQ(record.lastActivity(), hostHealthAt(12));
}

TEST(HostHealth, LatencyAndAgeTexts)
{
    // The unit is picked before rounding: 0.9996 is below one second, so it becomes "1000 ms" and
    // not "1.0 s". 0.0625 is exactly 62.5 ms and pins rounding up at the half.
    const std::pair<double, const char*> latencies[] = {
        {0.042, "42 ms"}, {0.0625, "63 ms"}, {0.999, "999 ms"}, {0.9996, "1000 ms"},
        {0.0004, "0 ms"}, {1.0, "1.0 s"},    {12.34, "12.3 s"},
    };
    for (const auto& [seconds, text] : latencies)
        EXPECT_EQ(RuntimeHostHealth::latencyText(seconds), QString::fromUtf8(text)) << seconds;

    // Ages are cut down to whole units, not rounded: 59.9 seconds is still "just now", 86399
    // seconds is 23 hours and 3.9 days is 3. A negative age also reads as "just now".
    const std::pair<double, const char*> ages[] = {
        {-5, "just now"},       {59.9, "just now"}, {60, "1 min ago"},      {3599, "59 min ago"},
        {3600, "1 h ago"},      {86399, "23 h ago"}, {86400, "1 d ago"},    {86400 * 3.9, "3 d ago"},
    };
    for (const auto& [elapsed, text] : ages)
        EXPECT_EQ(RuntimeHostHealth::relativeAge(hostHealthAt(0), hostHealthAt(elapsed)), QString::fromUtf8(text))
            << elapsed;
}

// Only hostID is required. Fields without a value are left out when writing, and reading puts the
// same empty values back, so the round trip is exact.
TEST(HostHealth, JsonForm)
{
    const RuntimeHostHealth first = hostHealthFirstRecord();
    EXPECT_EQ(toJson(first).toObject().keys(), QStringList{QStringLiteral("hostID")}) << "agentCount 0 is left out";
    EXPECT_EQ(decodeJson<RuntimeHostHealth>(encodeJson(first)), first);

    const RuntimeHostHealth full{QStringLiteral("lab-box"), hostHealthAt(1), hostHealthAt(2),
                                 QStringLiteral("why"),     0.25,            hostHealthAt(3), 5};
    // The same date form has to be used for writing and reading, because the two forms represent a
    // date differently.
    for (DateForm form : {DateForm::wire, DateForm::platformDefault})
        EXPECT_EQ(fromJson<RuntimeHostHealth>(toJson(full, form), form), full);
    EXPECT_EQ(toJson(full).toObject().size(), 7);

    // A null counts as a missing field, so the agent count falls back to 0, and an unknown key
    // such as "more" is ignored.
    const auto nulls = decodeJson<RuntimeHostHealth>(
        R"({"hostID":"h","lastSeen":null,"latency":null,"agentCount":null,"lastFailureReason":null,"more":1})");
    EXPECT_EQ(nulls, (RuntimeHostHealth{QStringLiteral("h"), {}, {}, {}, {}, {}, 0}));

    // A value of the wrong type is an error and is not treated as missing. The number 12 fails for
    // lastSeen because the default date form doesn't accept a bare number.
    for (const char* json : {R"({})", R"({"hostID":null})", R"({"hostID":"h","latency":"fast"})",
                             R"({"hostID":"h","agentCount":"2"})", R"({"hostID":"h","lastSeen":12})"})
        EXPECT_THROW((void)decodeJson<RuntimeHostHealth>(json), DecodingError) << json;
}

TEST(HostHealth, SignalsAndStatusValues)
{
    EXPECT_EQ(RuntimeHostSignal::verified(), RuntimeHostSignal::verified(std::nullopt));
    EXPECT_NE(RuntimeHostSignal::verified(), RuntimeHostSignal::verified(0.1));
    EXPECT_NE(RuntimeHostSignal::failed(QStringLiteral("a")), RuntimeHostSignal::failed(QStringLiteral("b")));
    EXPECT_NE(RuntimeHostSignal::traffic(), RuntimeHostSignal::moved());
    // Four entries give three members: the two traffic signals collapse, while agent counts 1 and
    // 2 stay apart because the carried value is part of equality and hashing.
    const QSet<RuntimeHostSignal> signalSet{RuntimeHostSignal::traffic(), RuntimeHostSignal::traffic(),
                                            RuntimeHostSignal::agentCount(1), RuntimeHostSignal::agentCount(2)};
    EXPECT_EQ(signalSet.size(), 3);

    // Raw values match with exact letter case. The lookup reports an unknown text as an empty
    // result, while JSON decoding throws for it.
    EXPECT_EQ(enumFromRawValue<RuntimeHostStatus>(u"unreachable"), RuntimeHostStatus::unreachable);
    EXPECT_EQ(enumFromRawValue<RuntimeHostStatus>(u"Healthy"), std::nullopt);
    EXPECT_THROW((void)decodeJson<RuntimeHostStatus>(R"("down")"), DecodingError);
    EXPECT_EQ(allCases<RuntimeHostStatus>(),
              (QList<RuntimeHostStatus>{RuntimeHostStatus::healthy, RuntimeHostStatus::unreachable,
                                        RuntimeHostStatus::stale}));
}

TEST(HostHealth, KindClassification)
{
    struct Case {
        std::optional<QString> kernel;
        QString os;
        QString arch;
        RuntimeHostKind kind;
    };
    // A Darwin or Linux kernel settles the kind. Otherwise an os text leads to linux, unless it
    // merely repeats the arch: "x86_64" for both gives unknown, while FreeBSD with os "freebsd"
    // gives linux.
    const Case cases[] = {
        {QStringLiteral("Darwin"), {}, QStringLiteral("arm64"), RuntimeHostKind::mac},
        {QStringLiteral("Linux"), {}, {}, RuntimeHostKind::linux},
        {std::nullopt, QStringLiteral("ubuntu"), QStringLiteral("x86_64"), RuntimeHostKind::linux},
        {std::nullopt, QStringLiteral("x86_64"), QStringLiteral("x86_64"), RuntimeHostKind::unknown},
        {std::nullopt, {}, QStringLiteral("x86_64"), RuntimeHostKind::unknown},
        {QStringLiteral("FreeBSD"), {}, QStringLiteral("amd64"), RuntimeHostKind::unknown},
        {QStringLiteral("FreeBSD"), QStringLiteral("freebsd"), QStringLiteral("amd64"), RuntimeHostKind::linux},
    };
    for (const Case& c : cases) {
        // A new manifest for each row keeps a kernel or os from an earlier row from affecting the
        // next one.
        RuntimeHostManifest manifest;
        manifest.host = QStringLiteral("h");
        manifest.kernel = c.kernel;
        manifest.os = c.os;
        manifest.arch = c.arch;
        EXPECT_EQ(runtime_host_kind::classify(manifest), c.kind)
            << c.kernel.value_or(QStringLiteral("-")).toStdString() << " " << c.os.toStdString();
    }

    // The classification table doesn't expect thisMac or cloud for any manifest, so this table is
    // where their titles are covered.
    const std::pair<RuntimeHostKind, const char16_t*> titles[] = {
        {RuntimeHostKind::thisMac, u"This computer"},      {RuntimeHostKind::mac, u"Other Macs"},
        {RuntimeHostKind::linux, u"Linux Hosts"},     {RuntimeHostKind::cloud, u"Cloud Hosts"},
        {RuntimeHostKind::unknown, u"Other Machines"},
    };
    for (const auto& [kind, title] : titles)
        EXPECT_EQ(runtime_host_kind::groupTitle(kind), QString::fromUtf16(title));

    // Decoded on its own, an unknown kind is an error. A host summary is more forgiving and drops
    // a kind it doesn't know.
    EXPECT_EQ(enumFromRawValue<RuntimeHostKind>(u"server"), std::nullopt);
    EXPECT_THROW((void)decodeJson<RuntimeHostKind>(R"("server")"), DecodingError);
    EXPECT_EQ(decodeJson<RuntimeHostKind>(R"("cloud")"), RuntimeHostKind::cloud);
}
