/*
 * Pins what the egress proxy does with text on the wire, before any socket is involved. The first
 * tests take one step at a time: authority, request line, credentials, rewritten head, refusal
 * replies and the cut between head and body. judge() then runs those steps in sequence on a raw
 * head, so that a case can state where the head is turned away. The last tests cover the framing
 * that finds the end of a plain request's body, and random mutations of valid heads. Most tests
 * are tables of input and expected result, with the input printed on failure.
 */
#include "adapters/Egress/EgressProxyWire.h"
#include "adapters/Egress/PlainRequestFrame.h"
#include "adapters/Egress/fuzz/HeadProperties.h"

#include "ByteMutator.h"
#include "QtPrinters.h"

#include <QRandomGenerator64>

#include <gtest/gtest.h>

namespace quillmar::egressproxy {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stay outside the
// unnamed namespace below, where that lookup would not reach them. Without them a failed
// comparison would print raw bytes.
void PrintTo(const ParsedRequest& r, std::ostream* os)
{
    *os << r.method.toStdString() << ' ' << r.host.toStdString() << ':' << r.port << ' ' << r.path.toStdString();
}
void PrintTo(const HostPort& h, std::ostream* os)
{
    *os << h.host.toStdString() << ':' << h.port;
}

namespace {

using namespace wire;

TEST(EgressProxyWire, SplitsHostAndPort)
{
    // A bad port is treated differently with and without brackets: "[2001:db8::1]:99999" falls
    // back to the default port, while "example.com:70000" is refused. An address with several
    // colons and no brackets is all host, so "2001:db8::1" does not lose its last group to the
    // port. User info before "@" is dropped, the host's case is kept, and an empty host is refused
    // in each form listed.
    const QList<std::pair<QString, std::optional<HostPort>>> cases = {
        {u"example.com:443"_qs, HostPort{u"example.com"_qs, 443}},
        {u"example.com"_qs, HostPort{u"example.com"_qs, 443}},
        {u"Example.COM:8080"_qs, HostPort{u"Example.COM"_qs, 8080}},
        {u"[2001:db8::1]:8443"_qs, HostPort{u"2001:db8::1"_qs, 8443}},
        {u"[2001:db8::1]:99999"_qs, HostPort{u"2001:db8::1"_qs, 443}},
        {u"[2001:db8::1]:x"_qs, HostPort{u"2001:db8::1"_qs, 443}},
        {u"[2001:db8::1]"_qs, HostPort{u"2001:db8::1"_qs, 443}},
        {u"2001:db8::1"_qs, HostPort{u"2001:db8::1"_qs, 443}},
        {u"user:pw@example.com:8443"_qs, HostPort{u"example.com"_qs, 8443}},
        {u"[2001:db8::1"_qs, std::nullopt},
        {u"[]"_qs, std::nullopt},
        {u"[]:443"_qs, std::nullopt},
        {u"example.com:0"_qs, std::nullopt},
        {u"example.com:70000"_qs, std::nullopt},
        {u"example.com:"_qs, std::nullopt},
        {u"example.com:+80"_qs, std::nullopt},
        {u":0"_qs, std::nullopt},
        {u":80"_qs, std::nullopt},
        {u"user@"_qs, std::nullopt},
        {u" \t"_qs, std::nullopt},
    };
    // 443 is the default port handed in, which is why it appears in cases whose authority names no
    // port.
    for (const auto& [authority, expected] : cases)
        EXPECT_EQ(splitHostPort(authority, 443), expected) << authority.toStdString();
}

TEST(EgressProxyWire, ParsesConnectAndAbsoluteFormRequestLines)
{
    // The method comes back in upper case and the host as written. CONNECT leaves the path empty,
    // while an absolute URL without a path gets "/". The default port is 443 for https and 80 for
    // the other schemes here, ftp included. Blank lines before the request and repeated spaces are
    // tolerated, but a relative target is refused even when a Host line could complete it.
    const QList<std::pair<QString, std::optional<ParsedRequest>>> cases = {
        {u"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443"_qs,
         ParsedRequest{u"CONNECT"_qs, u"example.com"_qs, 443, QString()}},
        {u"connect [::1]:8443 HTTP/1.1"_qs, ParsedRequest{u"CONNECT"_qs, u"::1"_qs, 8443, QString()}},
        {u"get http://Example.com/x?q=1#f HTTP/1.0"_qs, ParsedRequest{u"GET"_qs, u"Example.com"_qs, 80, u"/x?q=1#f"_qs}},
        {u"GET https://example.com HTTP/1.1"_qs, ParsedRequest{u"GET"_qs, u"example.com"_qs, 443, u"/"_qs}},
        {u"POST HTTPS://u:p@example.com:8443/a HTTP/1.1"_qs, ParsedRequest{u"POST"_qs, u"example.com"_qs, 8443, u"/a"_qs}},
        {u"\r\n\r\nGET  ftp://example.com/  HTTP/1.1"_qs, ParsedRequest{u"GET"_qs, u"example.com"_qs, 80, u"/"_qs}},
        {u"GET /index.html HTTP/1.1\r\nHost: example.com"_qs, std::nullopt},
        {u"GET example.com/x HTTP/1.1"_qs, std::nullopt},
        {u"GET http://[::1 HTTP/1.1"_qs, std::nullopt},
        {u"GET http://:80/ HTTP/1.1"_qs, std::nullopt},
        {u"CONNECT example.com:0 HTTP/1.1"_qs, std::nullopt},
        {u"GET"_qs, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [head, expected] : cases)
        EXPECT_EQ(parseRequest(head), expected) << head.toStdString();
}

TEST(EgressProxyWire, TakesTheTokenFromBasicOrBearerCredentials)
{
    const auto basic = [](const char* pair) { return QString::fromLatin1(QByteArray(pair).toBase64()); };
    // In Basic credentials the token is whatever follows the first colon, so "tok:with:colons"
    // yields "with:colons", and a pair without a colon is the token as a whole. Header name and
    // scheme match in any case, and blanks around the value are trimmed. A space or "=" inside the
    // base64, a length that is not a multiple of four, or a space before the header's colon gives
    // no token.
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {u"Proxy-Authorization: Basic "_qs + basic("worker:tok-123"), u"tok-123"_qs},
        {u"Proxy-Authorization: Basic "_qs + basic("tok:with:colons"), u"with:colons"_qs},
        {u"Proxy-Authorization: Basic "_qs + basic("only-token"), u"only-token"_qs},
        {u"proxy-AUTHORIZATION:   bAsIc "_qs + basic("w:t") + u"  "_qs, u"t"_qs},
        {u"Proxy-Authorization: Bearer tok-9"_qs, u"tok-9"_qs},
        {u"Proxy-Authorization: Basic d29y a2Vy"_qs, std::nullopt},
        {u"Proxy-Authorization: Basic d29y=a2Vy"_qs, std::nullopt},
        {u"Proxy-Authorization: Basic d29ya2Vy\t"_qs, u"worker"_qs},
        {u"Proxy-Authorization: Basic d29ya2V"_qs, std::nullopt},
        {u"Proxy-Authorization: Basic !!!!"_qs, std::nullopt},
        {u"Proxy-Authorization: Digest username=\"w\""_qs, std::nullopt},
        {u"Proxy-Authorization: Bearer"_qs, std::nullopt},
        {u"Proxy-Authorization : Bearer tok"_qs, std::nullopt},
        {u"Authorization: Bearer tok"_qs, std::nullopt},
        {u"X-Proxy-Authorization: Bearer tok"_qs, std::nullopt},
    };
    for (const auto& [line, token] : cases) {
        // The line under test sits between the request line and Host, so finding it takes a scan
        // of the header lines and not a look at a fixed end of the head.
        const QString head = u"CONNECT example.com:443 HTTP/1.1\r\n"_qs + line + u"\r\nHost: example.com"_qs;
        const std::optional<ProxyToken> expected =
            token ? std::optional(ProxyToken{*token}) : std::optional<ProxyToken>();
        // Compared without printing: a token never reaches output.
        EXPECT_TRUE(proxyToken(head) == expected) << "case: " << line.left(40).toStdString();
    }
    EXPECT_FALSE(proxyToken(u"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com").has_value());
}

TEST(EgressProxyWire, RewritesAPlainHeadIntoOriginFormWithoutProxyLines)
{
    // X-Proxy-Note shows that headers are dropped by full name and not by a "proxy" prefix. The
    // client's own Connection line goes too, and a single "Connection: close" is added last.
    // HTTP/1.0 becomes HTTP/1.1, and the user info in the URL does not reach the upstream.
    const QString head =
        u"GET http://user:pw@api.example.com/v1/items?x=1 HTTP/1.0\r\nHost: api.example.com\r\n"
        "Proxy-Authorization: Basic dzp0\r\nPROXY-CONNECTION: keep-alive\r\nConnection: keep-alive\r\n"
        "Accept: */*\r\nX-Proxy-Note: kept"_qs;
    const std::optional<ParsedRequest> request = parseRequest(head);
    // The assertion has to stop the test here, because the next statement dereferences the
    // optional.
    ASSERT_TRUE(request);
    EXPECT_EQ(rewriteHead(head, *request),
              u"GET /v1/items?x=1 HTTP/1.1\r\nHost: api.example.com\r\nAccept: */*\r\nX-Proxy-Note: kept\r\n"
              "Connection: close\r\n\r\n"_qs);

    // Without a Host line the target's authority is the Host.
    for (const auto& [line, host] : {std::pair{u"POST https://[2001:db8::1]:8443/ HTTP/1.1"_qs, u"[2001:db8::1]:8443"_qs},
                                     std::pair{u"GET http://example.com:80/ HTTP/1.1"_qs, u"example.com"_qs}}) {
        const std::optional<ParsedRequest> r = parseRequest(line);
        ASSERT_TRUE(r);
        const std::optional<QString> rewritten = rewriteHead(line, *r);
        ASSERT_TRUE(rewritten);
        // Index 1 is the line right after the request line; value(1) gives an empty string if
        // there is none, so a short head fails the comparison and does not abort the run. An IPv6
        // host gets its brackets back. Port 8443 stays because it is not the https default, while
        // 80 is dropped for http.
        EXPECT_EQ(rewritten->split(u"\r\n"_qs).value(1), u"Host: "_qs + host) << line.toStdString();
    }
}

TEST(EgressProxyWire, RepliesByteForByte)
{
    // Content-Length is written out by hand: 46 bytes of fixed opening plus 28 of reason make 74.
    // Rewording either text means changing the number here as well.
    EXPECT_EQ(reply(Refusal::noCredentials),
              QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"quillmar\"\r\n"
                         "Proxy-Status: quillmar-egress; error=http_request_denied; details=\"no proxy credentials "
                         "offered\"\r\nContent-Type: text/plain\r\nContent-Length: 74\r\nConnection: close\r\n\r\n"
                         "Quillmar's egress proxy refused this request: no proxy credentials offered"));
    EXPECT_EQ(reply(Refusal::malformed),
              QByteArray("HTTP/1.1 400 Bad Request\r\nProxy-Status: quillmar-egress; error=http_request_error; "
                         "details=\"malformed or oversize proxy request\"\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 81\r\nConnection: close\r\n\r\n"
                         "Quillmar's egress proxy refused this request: malformed or oversize proxy request"));
    // The length counts UTF-8 bytes and not characters: the body has 7 characters, but the
    // accented letter takes 2 bytes and the check mark 3, which makes 10.
    EXPECT_EQ(reply(u"403 Forbidden", u"na\u00efve \u2713"),
              QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
                         "Connection: close\r\n\r\nna\xc3\xafve \xe2\x9c\x93"));
    // Each refusal says it is the proxy's, in its Proxy-Status header and its body's first words.
    const QList<std::tuple<Refusal, const char*, const char*>> statuses = {
        {Refusal::unparseable, "400 Bad Request", "http_request_error"},
        {Refusal::unknownToken, "403 Forbidden", "http_request_denied"},
        {Refusal::hostBlocked, "403 Forbidden", "http_request_denied"},
        {Refusal::notAllowlisted, "403 Forbidden", "http_request_denied"},
        {Refusal::didNotResolve, "403 Forbidden", "dns_error"},
        {Refusal::blockedAddress, "403 Forbidden", "destination_ip_prohibited"},
        {Refusal::unroutable, "403 Forbidden", "destination_ip_unroutable"},
    };
    // Only the start, up to Content-Type, and the end of the reply are compared, so the length in
    // between is left to the full replies above.
    for (const auto& [refusal, status, error] : statuses) {
        const QByteArray sent = reply(refusal);
        const QByteArray head = QByteArray("HTTP/1.1 ") + status + "\r\nProxy-Status: quillmar-egress; error=" + error
                                + "; details=\"" + reason(refusal).toUtf8() + "\"\r\nContent-Type";
        EXPECT_TRUE(sent.startsWith(head)) << sent.toStdString();
        const QByteArray body = "\r\n\r\nQuillmar's egress proxy refused this request: " + reason(refusal).toUtf8();
        EXPECT_TRUE(sent.endsWith(body)) << sent.toStdString();
    }
    EXPECT_EQ(reason(Refusal::blockedAddress), u"resolved to a blocked address"_qs);
    // This reply carries no length or body headers: after its blank line the connection belongs to
    // the tunnelled bytes.
    EXPECT_EQ(QByteArray(kConnectEstablished), QByteArray("HTTP/1.1 200 Connection Established\r\n\r\n"));
}

TEST(EgressProxyWire, CutsTheHeadAtTheFirstBlankLineWithinTheLimit)
{
    // Ends inside a header value, so the padding only lengthens that value and the head stays a
    // plausible request at any size.
    const QByteArray line = "GET http://a.example/ HTTP/1.1\r\nX: ";
    // A QByteArray, not the string builder `+` makes: that would refer to the padding after it is gone.
    const auto headOf = [&](qsizetype size) -> QByteArray { return line + QByteArray(size - line.size(), 'a'); };

    // The limit applies to the head without its closing blank line: exactly kMaxHeadBytes passes
    // although four more bytes follow it, and what comes after those four is returned as rest.
    const HeadCut exact = cutHead(headOf(kMaxHeadBytes) + "\r\n\r\nbody");
    EXPECT_EQ(exact.status, HeadStatus::complete);
    EXPECT_EQ(exact.head.size(), kMaxHeadBytes);
    EXPECT_EQ(exact.rest, QByteArray("body"));
    EXPECT_EQ(cutHead(headOf(kMaxHeadBytes + 1) + "\r\n\r\n").status, HeadStatus::oversize);
    // With no blank line yet, a head of exactly the limit may still be completed by the next read,
    // so it counts as incomplete, even with three of the four closing bytes present. One further
    // byte that cannot begin the blank line settles it as oversize without waiting for more.
    EXPECT_EQ(cutHead(headOf(kMaxHeadBytes)).status, HeadStatus::incomplete);
    EXPECT_EQ(cutHead(headOf(kMaxHeadBytes) + "\r\n\r").status, HeadStatus::incomplete);
    EXPECT_EQ(cutHead(headOf(kMaxHeadBytes + 1)).status, HeadStatus::oversize);
    EXPECT_EQ(cutHead("GET http://a.example/ HTTP/1.1\r\n").status, HeadStatus::incomplete);
    // An empty head is complete, not incomplete, so a caller does not go on waiting for input that
    // has already ended.
    const HeadCut empty = cutHead("\r\n\r\n");
    EXPECT_EQ(empty.status, HeadStatus::complete);
    EXPECT_TRUE(empty.head.isEmpty());
}

// malformed stands for a refusal by the check of the raw bytes or by the body framing; unparseable
// for one by the parser or the rewriter.
enum class Outcome { forwarded, malformed, unparseable };

// What the proxy makes of a plain request's head: judged, parsed, rewritten and framed.
Outcome judge(const QByteArray& head, QString* forwarded = nullptr)
{
    // Runs on the raw bytes before decoding, since fromUtf8 replaces invalid sequences and the
    // later steps would then see something other than what was sent.
    if (!isWellFormedHead(head))
        return Outcome::malformed;
    const QString text = QString::fromUtf8(head);
    const std::optional<ParsedRequest> request = parseRequest(text);
    if (!request)
        return Outcome::unparseable;
    const std::optional<QString> rewritten = rewriteHead(text, *request);
    if (!rewritten)
        return Outcome::unparseable;
    // The frame is built from the rewritten head, the one the upstream would read, so both sides
    // work from the same body length.
    if (!PlainRequestFrame::forHead(rewritten->toUtf8()))
        return Outcome::malformed;
    // Set only on success; after a refusal the caller's string is unchanged.
    if (forwarded)
        *forwarded = *rewritten;
    return Outcome::forwarded;
}

TEST(EgressProxyWire, RefusesHeadsThatCouldBeReadTwoWays)
{
    const QByteArray line = "POST http://a.example/ HTTP/1.1\r\n";
    // A Host line must name the target, but case, a trailing dot and an explicit default port do
    // not count: "A.Example.:80" matches a.example. Repeated Host, Content-Length or
    // Proxy-Authorization lines are refused, even when the two Host or length values agree. A tab
    // inside a value is allowed, but folded lines, bare CR or LF and other control bytes are not.
    // The "\x01" literal is split from "c" because the hex escape would otherwise take the "c" as
    // a further digit.
    const QList<std::pair<QByteArray, Outcome>> cases = {
        {line + "Host: b.example", Outcome::unparseable},
        {line + "Host: a.example:8080", Outcome::unparseable},
        {line + "Host: a.example\r\nHost: a.example", Outcome::unparseable},
        {line + "Host: A.Example.:80", Outcome::forwarded},
        {line + "Content-Length: 0", Outcome::forwarded},
        {line + "Host: a.example\rX-Evil: 1", Outcome::malformed},
        {line + "Host: a.example\nX-Evil: 1", Outcome::malformed},
        {"POST http://a.example/ HTTP/1.1\nHost: a.example", Outcome::malformed},
        {line + "X-A: b" + QByteArray(1, '\0') + "c", Outcome::malformed},
        {line + "X-A: b\x01" "c", Outcome::malformed},
        {line + "X-A: b\tc", Outcome::forwarded},
        {line + "X-A: b\r\n c", Outcome::malformed},
        {line + "X-A: b\r\n\tc", Outcome::malformed},
        {line + "Content-Length: 5\r\nContent-Length: 5", Outcome::malformed},
        {line + "Content-Length: 5\r\nTransfer-Encoding: chunked", Outcome::malformed},
        {line + "Transfer-Encoding: chunked", Outcome::forwarded},
        {line + "Proxy-Authorization: Bearer a\r\nProxy-Authorization: Bearer b", Outcome::malformed},
        {line + "Proxy-Authorization: Bearer a", Outcome::forwarded},
        {line + "Host : b.example", Outcome::malformed},
        {line + "Content-Length: 5x", Outcome::malformed},
        {line + "No colon here", Outcome::malformed},
        {"HOST: http://a.example/ HTTP/1.1", Outcome::malformed},
        {"G(E)T http://a.example/ HTTP/1.1", Outcome::malformed},
        {"M-SEARCH http://a.example/ HTTP/1.1", Outcome::forwarded},
        {"POST /relative HTTP/1.1\r\nHost: a.example", Outcome::unparseable},
    };
    for (const auto& [head, outcome] : cases)
        EXPECT_EQ(judge(head), outcome) << head.toStdString();

    QString forwarded;
    // Covers the forwarded text itself: the whole Connection list, Upgrade included, gives way to
    // "close", the missing Host is added, and the tab in X-A survives.
    ASSERT_EQ(judge(line + "Connection: keep-alive, Upgrade\r\nX-A: b\tc", &forwarded), Outcome::forwarded);
    EXPECT_EQ(forwarded, u"POST / HTTP/1.1\r\nHost: a.example\r\nX-A: b\tc\r\nConnection: close\r\n\r\n"_qs);
}

TEST(PlainRequestFrame, PassesTheBodyToItsDeclaredEndAndNoFurther)
{
    // A second request on the same connection. It must not pass as part of the first one's body,
    // because it would then reach the first request's upstream unjudged.
    const QByteArray second = "GET http://other.example/ HTTP/1.1\r\nHost: other.example\r\n\r\n";
    {
        auto frame = PlainRequestFrame::forHead("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n");
        ASSERT_TRUE(frame);
        // take() returns how many of the given bytes belong to the body. Of the declared 5, "hel"
        // uses 3, so the next call accepts only "lo" and leaves the request behind it.
        EXPECT_EQ(frame->take("hel"), 3);
        EXPECT_FALSE(frame->complete());
        EXPECT_EQ(frame->take(QByteArray("lo" + second)), 2);
        EXPECT_TRUE(frame->complete());
        EXPECT_EQ(frame->take(second), 0);
    }
    {
        auto frame = PlainRequestFrame::forHead("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(frame);
        // With neither Content-Length nor Transfer-Encoding there is no body, so the frame is
        // complete before any byte is offered.
        EXPECT_TRUE(frame->complete());
        EXPECT_EQ(frame->take(second), 0);
    }
    {
        // A chunked body cut inside a chunk size still ends at its last chunk.
        auto frame = PlainRequestFrame::forHead("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
        ASSERT_TRUE(frame);
        // The size line "10" is split across two calls. It is hexadecimal, so the chunk holds 16
        // bytes; a parser that forgot the "1" would read size 0 and end the body too early.
        const QByteArray body = "1";
        const QByteArray more = "0\r\n0123456789abcdef\r\n0\r\n\r\n";
        EXPECT_EQ(frame->take(body), 1);
        EXPECT_EQ(frame->take(QByteArray(more + second)), more.size());
        EXPECT_TRUE(frame->complete());
        EXPECT_FALSE(frame->failed());
    }
    {
        auto frame = PlainRequestFrame::forHead("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
        ASSERT_TRUE(frame);
        // A size that is not hexadecimal makes the frame fail, and none of the bytes offered in
        // that call are accepted for forwarding.
        EXPECT_EQ(frame->take("zz\r\n"), 0);
        EXPECT_TRUE(frame->failed());
    }
    // forHead() wants a whole head: one without its closing blank line is refused, as is one whose
    // first line is no request line.
    EXPECT_FALSE(PlainRequestFrame::forHead("POST / HTTP/1.1\r\nHost: a\r\n"));
    EXPECT_FALSE(PlainRequestFrame::forHead("NOT A REQUEST\r\n\r\n"));
}

// Seeded mutations of well-formed heads through the proxy's whole reading of a head (the
// libFuzzer target, with QUILLMAR_FUZZ, checks the same properties).
TEST(EgressProxyWire, MutatedHeadsNeverYieldAnEmptyHostOrABadForwardedHead)
{
    const QList<QByteArray> seeds = {
        "GET http://user:pw@api.example.com:8080/v1?q=1 HTTP/1.1\r\nHost: api.example.com:8080\r\n"
        "Proxy-Authorization: Basic dzp0b2s=\r\nProxy-Connection: keep-alive\r\nContent-Length: 3",
        "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\nProxy-Authorization: Bearer tok",
        "POST https://example.com/upload HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive",
        "get http://[::1]/ HTTP/1.1",
    };
    // Mostly the delimiters a head is split on, because random bytes alone would seldom hit them.
    // "65536" is one above the highest port, and 0xff cannot occur in valid UTF-8.
    const QList<QByteArray> pieces = {"\r\n", "\r", "\n", ":", "[", "]", "@", " ", "\t", "Host: ", "://", "%",
                                      "Content-Length: 1\r\n", "Proxy-Authorization: ", "65536", "0", "\xff"};
    // The constant seed gives the same mutations on each run, so a failure can be repeated and the
    // counts checked at the end do not drift.
    bench::ByteMutator<QRandomGenerator64> mutator(0x5eed'e9e5);
    int parsed = 0;
    int rewritten = 0;
    for (int i = 0; i < 20'000; ++i) {
        // The seeds take turns, 5,000 rounds apiece. The callback adds an edit of its own,
        // inserting one of the pieces at the position it is given.
        const QByteArray head = mutator.mutate(seeds[i % seeds.size()], 1 + mutator.pick(6), 6,
                                               [&](QByteArray& text, int at, int) {
                                                   text.insert(at, pieces[mutator.pick(int(pieces.size()))]);
                                               });
        const fuzz::HeadReading reading = fuzz::readHead(head);
        // broken carries a description of the property that failed; the first such head ends the
        // test and is printed with it.
        ASSERT_TRUE(reading.broken.isEmpty()) << reading.broken.toStdString() << ": " << head.toStdString();
        parsed += reading.parsed;
        rewritten += reading.forwarded;
    }
    // The mutations must leave enough heads whole to test the properties on.
    EXPECT_GT(parsed, 2'000);
    // Without these floors the loop could pass on heads that were all refused early. At least a
    // tenth of the 20,000 must parse, and more than 500 must get as far as a forwarded head.
    EXPECT_GT(rewritten, 500);
}

} // namespace
} // namespace quillmar::egressproxy
