// Generated text through the terminal byte rules: texts into the cleaning rule (nothing it
// gives holds a control character, a line or paragraph separator or a bidirectional control,
// it never has more characters than the limit, and cleaning it again changes nothing);
// payloads into the progress, OSC 9, 777, 7 and 52 readers and the command marks; bodies into
// the endpoint's decoding and signals; and append and resize sequences into a replay ring,
// checked against a plain model of its rule (the kept bytes are a suffix of all output, at
// most the capacity, beginning after a line feed whenever a cut found one). A crash or a
// broken invariant stops the run with the seed and the input. Seeded; runs for a time.
//
// Run by hand (best from a sanitizer build): quillmar_terminalsignalfuzz [--seconds 60] [--seed N]
// Built with -DQUILLMAR_FUZZ=ON (clang), the same checks are the libFuzzer target
// quillmar_terminal_signal_fuzzer, whose first input byte picks the check.

#include "adapters/Terminal/TerminalCommandMark.h"
#include "adapters/Terminal/TerminalReplayRing.h"
#include "adapters/Terminal/TerminalSignalIngress.h"
#include "adapters/Terminal/TerminalSignalOSC.h"
#include "adapters/Terminal/TerminalSignalSanitizer.h"
#include "models/Coding/Text.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef QUILLMAR_LIBFUZZER
#include "FuzzOptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#endif

using namespace quillmar;
using namespace quillmar::terminal;
using Sanitizer = TerminalSignalSanitizer;

namespace {

// Set by main before the first check runs, so fail can name the seed of a broken run. Under
// libFuzzer nothing sets it and reports show 0; there the input itself is what reproduces the
// failure.
quint64 g_seed = 0;

QByteArray printable(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += char(c.unicode());
        else
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return out;
}

// Aborts instead of returning an error, which both a sanitizer run and libFuzzer see as a crash.
// Because it never returns, callers may go on after a failed test as if the condition held,
// without an else.
[[noreturn]] void fail(const char* what, const QString& input, const QString& got = {})
{
    std::fprintf(stderr, "seed %llu: %s\n  input: %s\n  got:   %s\n", static_cast<unsigned long long>(g_seed), what,
                 printable(input).constData(), printable(got).constData());
    std::abort();
}

// A list kept apart from the sanitizer's own, so that a gap there cannot hide itself here. Tab and
// line feed count as forbidden too, being below 0x20. U+200D is not in it, so joined emoji may
// pass through a clean.
bool isForbidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Characters, where a boundary inside a surrogate pair (Qt 6.4's grapheme finder puts one
// after U+0F88, for one) is none.
qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    qsizetype end = 0;
    for (const QStringView character : text::characters(text)) {
        end += character.size();
        // `end` is the index just past this piece. For U+1F600 split into two pieces, the first
        // gives end 1, between the high and the low half, and is skipped; the second gives end 2
        // and is counted, so the total is 1.
        if (end < text.size() && text[end].isLowSurrogate() && text[end - 1].isHighSurrogate())
            continue;
        ++count;
    }
    return count;
}

// A cleaned text at `limit`: no forbidden scalar, no lone surrogate, no leading, trailing or
// doubled space, within the limit, and clean again gives it back.
void checkCleaned(const QString& input, const QString& cleaned, qsizetype limit)
{
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        const char16_t unit = cleaned[i].unicode();
        // A proper pair is stepped over whole and not tested further, since every forbidden scalar
        // lies below U+10000. Any surrogate that reaches the next test is therefore a lone one.
        if (QChar::isHighSurrogate(unit) && i + 1 < cleaned.size() && QChar::isLowSurrogate(cleaned[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(unit))
            fail("clean left a lone surrogate", input, cleaned);
        if (isForbidden(unit))
            fail("clean left a control character", input, cleaned);
    }
    if (cleaned.startsWith(u' ') || cleaned.endsWith(u' ') || cleaned.contains(u"  "))
        fail("clean left spaces at an end or in a run", input, cleaned);
    // A limit below zero counts as zero, so the cleaned text must then be empty. The callers do
    // pass -1 at times.
    if (characterCount(cleaned) > std::max<qsizetype>(limit, 0))
        fail("clean gave more characters than the limit", input, cleaned);
    // Uses the same limit again, so a text that was already shortened must not be shortened or
    // marked a second time.
    if (Sanitizer::clean(cleaned, limit) != cleaned)
        fail("clean is not idempotent", input, cleaned);
}

void checkClean(const QString& text, qsizetype limit)
{
    checkCleaned(text, Sanitizer::clean(text, limit), limit);
}

// Gives one payload to every reader, whatever form it has. A reader may turn it down by returning
// nothing; only what it does return is held to the rules, together with the agreement between
// readers that look at the same OSC 9 payload.
void checkPayload(const QString& payload)
{
    const auto progress = Sanitizer::progressReport(payload);
    if (progress && progress->percent && *progress->percent > 100)
        fail("progress above 100", payload);
    const auto osc9 = Sanitizer::osc9Notification(payload);
    // The two OSC 9 readings exclude each other: a payload is a progress report, a notification or
    // neither. The kindFromOSC9 check below rests on this, as it must give a kind exactly when one
    // of the two readers does.
    if (progress && osc9)
        fail("a progress report was also a notification", payload);
    if (osc9) {
        if (osc9->body.isEmpty() || !osc9->title.isEmpty())
            fail("OSC 9 notification with a title or an empty body", payload);
        checkCleaned(payload, osc9->body, Sanitizer::maxBodyLength);
    }
    const auto kind9 = TerminalSignalOSC::kindFromOSC9(payload);
    if (kind9.has_value() != (progress.has_value() || osc9.has_value()))
        fail("kindFromOSC9 disagrees with the readers", payload);

    // Either part may be empty, but not both. The empty one still passes checkCleaned, because an
    // empty text meets all of its rules.
    if (const auto n = Sanitizer::osc777Notification(payload)) {
        if (n->title.isEmpty() && n->body.isEmpty())
            fail("empty OSC 777 notification", payload);
        checkCleaned(payload, n->title, Sanitizer::maxTitleLength);
        checkCleaned(payload, n->body, Sanitizer::maxBodyLength);
    }
    if (const auto path = Sanitizer::directory(payload)) {
        if (!path->startsWith(u'/'))
            fail("a folder that is not absolute", payload, *path);
        checkCleaned(payload, *path, Sanitizer::maxPathLength);
    }
    if (const auto request = Sanitizer::clipboard(payload)) {
        // std::get_if wants a pointer to the variant, and operator-> of the optional yields just
        // that. The size is measured in UTF-8 bytes, not code units, so an "é" uses up two. Any
        // other kind of clipboard request is accepted without further tests.
        if (const auto* write = std::get_if<Sanitizer::ClipboardWrite>(request.operator->())) {
            if (write->text.isEmpty() || write->text.toUtf8().size() > Sanitizer::maxClipboardBytes)
                fail("clipboard text empty or too long", payload);
        }
    }
    if (const auto url = Sanitizer::link(payload)) {
        const QString scheme = url->scheme().toLower();
        if ((scheme != u"http" && scheme != u"https") || url->host().isEmpty())
            fail("a link that is not http(s) with a host", payload, url->toString());
    }
    // Unlike the optional readers above, shortText gives a text for any payload, so its result is
    // checked without a condition. shortenedPath is called with its result dropped: that call can
    // only reveal a crash.
    checkCleaned(payload, Sanitizer::shortText(payload), Sanitizer::maxShortTextLength);
    (void)Sanitizer::shortenedPath(payload);
    if (const auto mark = TerminalCommandMark::parse(payload)) {
        if (mark->exitCode && mark->kind != TerminalCommandMark::Kind::commandEnd)
            fail("an exit code on a mark that is no command end", payload);
    }
}

// Follows a body the way the endpoint's parts take it: decode first, then signal for what was
// decoded. A refusal is a valid outcome at either step, except in the two cases where one
// particular refusal is required: a body over the limit, and a missing worker.
void checkBody(const QByteArray& body, bool withWorker)
{
    const auto decoded = TerminalSignalIngress::decode(body);
    if (body.size() > TerminalSignalIngress::maxBodyBytes) {
        // Size must win over content, so even well-formed JSON has to be refused as tooLarge. The
        // get_if test comes first because std::get throws when the variant holds something else,
        // which would end the run without the report.
        if (std::get_if<TerminalSignalIngress::Refusal>(&decoded) == nullptr
            || std::get<TerminalSignalIngress::Refusal>(decoded) != TerminalSignalIngress::Refusal::tooLarge)
            fail("an oversized body was not refused as too large", QString::fromLatin1(body.left(200)));
        return;
    }
    const auto* request = std::get_if<TerminalSignalIngress::Request>(&decoded);
    if (!request)
        return;
    const std::optional<WorkerID> worker = withWorker ? std::optional(WorkerID::random()) : std::nullopt;
    const auto result = TerminalSignalIngress::signal(*request, worker, u"main"_qs, Date::fromUnixSeconds(1.7e9));
    const auto* signal = std::get_if<TerminalSignal>(&result);
    // Without a worker no decoded request may become a signal, whatever its kind. When `signal` is
    // set the || stops there, so std::get is reached only if a Refusal is held.
    if (!withWorker) {
        if (signal || std::get<TerminalSignalIngress::Refusal>(result) != TerminalSignalIngress::Refusal::unknownWorker)
            fail("a signal without a worker was not refused as unknown", text::fromUtf8Lossy(body));
        return;
    }
    if (!signal)
        return;
    const QString input = text::fromUtf8Lossy(body);
    if (const auto* n = std::get_if<TerminalSignal::Notification>(&signal->kind)) {
        checkCleaned(input, n->title, Sanitizer::maxTitleLength);
        checkCleaned(input, n->body, Sanitizer::maxBodyLength);
    } else if (const auto* p = std::get_if<TerminalSignal::Progress>(&signal->kind)) {
        if (p->percent && *p->percent > 100)
            fail("a posted progress above 100", input);
    } else if (const auto* d = std::get_if<TerminalSignal::WorkingDirectory>(&signal->kind)) {
        checkCleaned(input, d->path, Sanitizer::maxPathLength);
    } else {
        // Notification, progress and working directory are the kinds a posted body may turn into.
        // A new kind that can be posted needs its own branch here, or the run stops on it.
        fail("a posted signal of an unsupported kind", input);
    }
}

// The ring's rule as the description gives it, on a plain byte list.
struct ReferenceRing {
    qint64 capacity;
    QByteArray bytes;
    std::optional<TerminalReplayRing::Geometry> geometry;
    qint64 invalidations = 0;

    // Whether the append cut at a line feed.
    bool append(const QByteArray& chunk)
    {
        if (chunk.isEmpty())
            return false;
        bytes += chunk;
        if (bytes.size() <= capacity)
            return false;
        // With capacity 5, "ab\ncd" plus "ef" has 7 bytes. The window is "\ncdef", its first line
        // feed is at 0, and "cdef" is kept. A window of "cdef\n" has its first line feed at the
        // very end, so nothing is kept. With no line feed the whole window stays, even if it
        // begins in the middle of a line.
        const QByteArray window = bytes.right(capacity);
        const qsizetype lineFeed = window.indexOf('\n');
        if (lineFeed >= 0 && lineFeed != window.size() - 1)
            bytes = window.mid(lineFeed + 1);
        else if (lineFeed >= 0)
            bytes.clear();
        else
            bytes = window;
        // True also when the cut left nothing, so the caller must test for kept bytes before it
        // looks for the line feed in front of them.
        return lineFeed >= 0;
    }
    // The first size is only recorded and leaves the bytes alone. Later, the same size again does
    // nothing, while a different one drops the bytes. An invalidation is counted only if there
    // were bytes to drop.
    void updateGeometry(qint64 cols, qint64 rows)
    {
        const TerminalReplayRing::Geometry next{cols, rows};
        if (!geometry) {
            geometry = next;
            return;
        }
        if (*geometry == next)
            return;
        geometry = next;
        if (!bytes.isEmpty()) {
            bytes.clear();
            ++invalidations;
        }
    }
};

// One ring run: each step is (operation, size) drawn by `next`.
template <typename Next>
void checkRing(qint64 capacity, int steps, Next&& next)
{
    TerminalReplayRing ring(capacity);
    ReferenceRing reference{capacity, {}, std::nullopt};
    QByteArray output; // everything appended since the ring was last emptied by a size change
    // Holds the sizes of the steps, not their bytes, to keep the report short. The seed or the
    // fuzzer's input is needed to get the contents back.
    QString history;
    for (int step = 0; step < steps; ++step) {
        const auto [operation, chunk] = next();
        if (operation == 0) {
            // Just three widths are possible, so a resize often repeats the current one and both
            // the unchanged and the changed case come up.
            const qint64 cols = chunk.size() % 3;
            ring.updateGeometry(cols, 24);
            reference.updateGeometry(cols, 24);
            history += u"resize " + QString::number(cols) + u"; ";
            // Must follow the model's own resize. Old output left here after the ring was emptied
            // would still count as output that the kept bytes may be a suffix of.
            if (reference.bytes.isEmpty())
                output.clear();
        } else {
            ring.append(chunk);
            const bool cutAtLineFeed = reference.append(chunk);
            output += chunk;
            history += u"append " + QString::number(chunk.size()) + u"; ";
            const QByteArray kept = ring.bytes().toByteArray();
            // A cut at a line feed drops at least that line feed, so the output is longer than
            // what is kept, and the byte just before the kept part has to be the line feed itself.
            if (cutAtLineFeed && !kept.isEmpty() && output.at(output.size() - kept.size() - 1) != '\n')
                fail("a cut at a line feed did not begin a line", history);
        }
        const QByteArray kept = ring.bytes().toByteArray();
        if (kept != reference.bytes)
            fail("the ring differs from the model", history, QString::fromLatin1(kept.toHex()));
        if (kept.size() > capacity || !output.endsWith(kept))
            fail("the ring kept what is not the newest output within its capacity", history);
        if (ring.isEmpty() != kept.isEmpty() || ring.invalidations() != reference.invalidations
            || ring.geometry() != reference.geometry)
            fail("the ring's state differs from the model", history);
        const QByteArray replay = ring.replay();
        if (kept.isEmpty() ? !replay.isEmpty() : replay != QByteArray("\x1b\\") + kept)
            fail("the replay is not ESC \\ and the kept bytes", history);
    }
}

// --- Byte-driven checks, for libFuzzer and for replaying one input.

void checkBytes(const uint8_t* data, size_t size)
{
    // The first byte picks the check and the second sets its limit, worker or capacity; the rest
    // is the input. Changing this layout changes what each stored input of a fuzzer corpus means.
    if (size < 2)
        return;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2));
    switch (data[0] % 4) {
    case 0:
        checkClean(text::fromUtf8Lossy(rest), data[1] % 220);
        // Code units as they come, lone surrogates included.
        checkClean(QString(reinterpret_cast<const QChar*>(rest.constData()), rest.size() / 2), data[1] % 220);
        break;
    case 1:
        checkPayload(text::fromUtf8Lossy(rest));
        break;
    case 2:
        checkBody(rest, data[1] % 2 == 0);
        break;
    default: {
        qsizetype at = 0;
        // Two bytes drive one step, so rest.size() / 2 steps never read past the end, and an odd
        // last byte is ignored. Capacity is 1 to 64 and a chunk at most 79 bytes, so one chunk can
        // be larger than the ring.
        checkRing(1 + data[1] % 64, static_cast<int>(rest.size() / 2), [&] {
            const quint8 op = static_cast<quint8>(rest[at]);
            const int length = static_cast<quint8>(rest[at + 1]) % 80;
            at += 2;
            QByteArray chunk(length, 'x');
            // Puts a line feed at each ninth byte, shifted by op. With op 10 and length 20 they
            // fall at 8 and 17. A chunk is thus fixed by its two bytes, and a failing input
            // replays exactly.
            for (int i = 0; i < length; ++i)
                chunk[i] = (op + i) % 9 == 0 ? '\n' : char('a' + i % 26);
            return std::pair{op % 8 == 0 ? 0 : 1, chunk};
        });
        break;
    }
    }
}

} // namespace

#ifdef QUILLMAR_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A broken rule aborts inside the check, so returning at all means that the input passed.
    checkBytes(data, size);
    return 0;
}

#else

namespace {

// N is deduced from the array, so a table can grow without a count to keep in step. The upper
// bound of `bounded` is exclusive, which keeps the index within the table.
template <typename T, qsizetype N>
const T& pick(QRandomGenerator& random, const T (&items)[N])
{
    return items[random.bounded(static_cast<int>(N))];
}

// Joins parts of sequences, separators, numbers and marks, so that whole, cut and nested forms
// arise by chance. About one piece in sixteen is any code unit from 0 to 0xFFFF, lone surrogates
// included. The upper bound is exclusive: maxPieces 40 gives at most 39 pieces.
QString randomText(QRandomGenerator& random, int maxPieces)
{
    static const QString pieces[] = {
        u"\x1b"_qs,      u"["_qs,         u"]"_qs,      u"\x07"_qs,     u"\\"_qs,        u"31m"_qs,   u"0;"_qs,
        u" "_qs,         u"  "_qs,        u"\t"_qs,     u"\n"_qs,       u"\r"_qs,        u"\u0085"_qs, u"\u009b"_qs,
        u"\u00a0"_qs,    u"\u2028"_qs,    u"\u2029"_qs, u"\u200e"_qs,   u"\u202e"_qs,    u"\u2066"_qs, u"\u2069"_qs,
        u"e\u0301"_qs,   u"\u0301"_qs,    u"\U0001F600"_qs, u"\U0001F468\u200D\U0001F4BB"_qs, u"\u0600"_qs,
        u"\u2026"_qs,    u"build"_qs,     u"done"_qs,   u";"_qs,        u"4"_qs,         u"1"_qs,     u"-5"_qs,
        u"150"_qs,       u"notify"_qs,    u"file://"_qs, u"/"_qs,       u"%20"_qs,       u"%zz"_qs,   u"%C3%A9"_qs,
        u"http://"_qs,   u"example.com"_qs, u"?"_qs,    u"aGVsbG8="_qs, u"/w=="_qs,      u"="_qs,     u"A"_qs,
        u"D"_qs,         u"99999999999999999999"_qs, u"\x7f"_qs, u"\x01"_qs,
    };
    QString text;
    const int count = random.bounded(0, maxPieces);
    for (int i = 0; i < count; ++i) {
        const int choice = random.bounded(16);
        if (choice == 0)
            text += QChar(static_cast<char16_t>(random.bounded(0, 0x10000)));
        else
            text += pick(random, pieces);
    }
    return text;
}

// The values are raw JSON, quotes included, so types can be wrong for their key. Keys are drawn
// independently and may repeat, which tests duplicate members as well. Seven bodies in ten stay
// well formed.
QByteArray randomBody(QRandomGenerator& random)
{
    static const QByteArray keys[] = {"kind", "title", "body", "state", "percent", "path", "worker", "session", "x"};
    static const QByteArray values[] = {
        "\"notify\"", "\"Notify\"", "\"progress\"", "\"cwd\"", "\"dir\"", "\"   \"", "\"\\tnotify\"", "\"busy\"",
        "\"DONE\"", "\"halfway\"", "42", "42.5", "\"42\"", "1e300", "-3", "250", "99999999999999999999", "null",
        "true", "[]", "{}", "\"/tmp/a\"", "\"file://h/a%20b\"", "\"ssh://h/x\"", "\"\\u001b[31mred\"",
        "\"\\u202egnp.exe\"", "\"\"", "\"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8\"",
    };
    QByteArray body = "{";
    const int members = random.bounded(0, 6);
    for (int i = 0; i < members; ++i) {
        if (i > 0)
            body += ',';
        body += '"' + pick(random, keys) + "\":" + pick(random, values);
    }
    body += '}';
    // Now and then broken, or padded past the limit.
    switch (random.bounded(10)) {
    case 0:
        body.chop(random.bounded(0, static_cast<int>(body.size()) + 1));
        break;
    case 1:
        body.insert(random.bounded(0, static_cast<int>(body.size()) + 1), char(random.bounded(256)));
        break;
    case 2:
        // The text around the padding is 28 bytes long, so the whole body has 16384, 16385 or
        // 16386 bytes. A change to that text must change the 28 too.
        body = "{\"kind\":\"notify\",\"title\":\"" + QByteArray(16384 - 28 + random.bounded(3), 'x') + "\"}";
        break;
    default:
        break;
    }
    return body;
}

QByteArray randomChunk(QRandomGenerator& random, int maxLength)
{
    QByteArray chunk(random.bounded(0, maxLength + 1), Qt::Uninitialized);
    // Drawn once per chunk, so that chunks differ in how dense their line feeds are: 1 makes every
    // byte a line feed, 39 makes about one in 39. Long stretches without any are needed to reach
    // the cut that finds none.
    const int lineFeeds = random.bounded(1, 40);
    for (auto& byte : chunk)
        byte = random.bounded(lineFeeds) == 0 ? '\n' : char('a' + random.bounded(26));
    return chunk;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    g_seed = options.seed;
    QRandomGenerator random(options.seed);
    QElapsedTimer timer;
    timer.start();
    quint64 rounds = 0;
    // The clock is read between rounds only, so a started round is always finished and the run may
    // last a little longer than asked.
    while (timer.elapsed() < qint64(options.seconds) * 1000) {
        for (int i = 0; i < 100; ++i) {
            const QString text = randomText(random, 40);
            checkClean(text, random.bounded(-1, 220));
            checkPayload(text);
            // The prefixes take random text past the first field of a payload, which it would
            // seldom get right by chance, and into the parsing behind it. All inputs draw from the
            // one generator, so adding or moving a draw changes what a given seed produces.
            checkPayload(u"4;"_qs + text);
            checkPayload(u"notify;"_qs + text);
            checkPayload(u"c;"_qs + text);
            checkPayload(u"D;"_qs + text);
            checkBody(randomBody(random), random.bounded(4) != 0);
        }
        const qint64 capacity = random.bounded(1, 200);
        // Goes up to twice the capacity plus one: with capacity 10, chunks may have up to 21
        // bytes. Small values let the ring fill slowly, large ones replace all of it in a single
        // append.
        const int maxChunk = random.bounded(1, 2 * static_cast<int>(capacity) + 2);
        checkRing(capacity, 200, [&] {
            const int operation = random.bounded(12) == 0 ? 0 : 1;
            return std::pair{operation, randomChunk(random, operation == 0 ? 4 : maxChunk)};
        });
        // Raw bytes through the byte-driven checks as well.
        for (int i = 0; i < 20; ++i) {
            // At least 2 bytes, since checkBytes ignores anything shorter.
            QByteArray bytes(random.bounded(2, 300), Qt::Uninitialized);
            for (auto& byte : bytes)
                byte = char(random.bounded(256));
            checkBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        }
        ++rounds;
    }
    std::printf("seed %llu: %llu rounds in %d s, no fault\n", static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(rounds), options.seconds);
    return 0;
}

#endif
