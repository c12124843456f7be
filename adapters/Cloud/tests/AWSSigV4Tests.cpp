// Request signing against the published example of the signing documentation, and against
// Python's hmac and hashlib, run as a child process, for generated keys, texts and requests.

#include "adapters/Cloud/AWSSigV4.h"

#include "QtPrinters.h"
#include "QuillmarCore/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrlQuery>

using namespace quillmar;
using namespace quillmar::cloud;

namespace {

// SHA-256 of zero bytes in lowercase hex. It is the expected payload hash wherever a request has
// no body.
const QString kEmptyHash = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The documentation's example: IAM ListUsers at 2015-08-30 12:36:00 UTC.
const QString kExampleSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");

// Formatted as a request timestamp, this instant is 20150830T123600Z, and its first eight digits
// are the date in the credential scope.
QDateTime exampleTime()
{
    return QDateTime(QDate(2015, 8, 30), QTime(12, 36, 0), Qt::UTC);
}

// The body stays empty, so the payload hash is kEmptyHash. Host and X-Amz-Date are not set here,
// which lets the signing test see what sign() does about them.
http::HttpClientRequest exampleRequest()
{
    http::HttpClientRequest request;
    request.method = "GET";
    request.url = QUrl(QStringLiteral("https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08"));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    return request;
}

// Returns the value of the first header whose name matches, ignoring case. An absent header gives
// nullopt, which differs from a header present with an empty value; the session token checks
// depend on that difference.
std::optional<QByteArray> headerOf(const http::HttpClientRequest& request, QByteArrayView name)
{
    for (const http::HttpHeader& header : request.headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) == 0)
            return header.value;
    }
    return std::nullopt;
}

// An independent signer written from the published steps: each request's signature, and
// each key/text pair's HMAC.
constexpr const char* kPythonSigner = R"PY(
import hashlib, hmac, json, sys
from urllib.parse import quote, unquote

def h(key, text):
    return hmac.new(key, text.encode('utf-8'), hashlib.sha256)

def enc(text):
    return quote(text, safe='-_.~')

def signature(r):
    headers = {}
    for name, value in r['headers']:
        headers[name.lower()] = ' '.join(x for x in value.split(' ') if x).strip()
    names = sorted(headers)
    canonical_headers = ''.join(n + ':' + headers[n] + '\n' for n in names)
    pairs = []
    for piece in [p for p in r['query'].split('&') if p]:
        name, _, value = piece.partition('=')
        pairs.append((enc(unquote(name)), enc(unquote(value))))
    query = '&'.join(n + '=' + v for n, v in sorted(pairs))
    uri = '/' if not r['path'] else '/'.join(enc(s) for s in r['path'].split('/'))
    canonical = '\n'.join([r['method'], uri, query, canonical_headers, ';'.join(names),
                           hashlib.sha256(r['body'].encode('utf-8')).hexdigest()])
    date = r['timestamp'][:8]
    scope = '/'.join([date, r['region'], r['service'], 'aws4_request'])
    to_sign = '\n'.join(['AWS4-HMAC-SHA256', r['timestamp'], scope,
                         hashlib.sha256(canonical.encode('utf-8')).hexdigest()])
    key = ('AWS4' + r['secret']).encode('utf-8')
    for part in [date, r['region'], r['service'], 'aws4_request']:
        key = h(key, part).digest()
    return h(key, to_sign).hexdigest()

given = json.load(sys.stdin)
json.dump({'macs': [h(bytes.fromhex(p['key']), p['text']).hexdigest() for p in given['pairs']],
           'signatures': [signature(r) for r in given['requests']]}, sys.stdout)
)PY";

// Runs the script once for a whole batch and returns its JSON answer. If python3 does not start,
// runs too long or prints no JSON object, the result is an empty object, so callers compare array
// sizes before they index into it.
QJsonObject runPython(const QJsonObject& input)
{
    QProcess python;
    // The script travels as the -c argument, which leaves standard input free for the JSON.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonSigner)});
    if (!python.waitForStarted(10000))
        return {};
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    // json.load reads up to end of file, so without this close the script would keep waiting until
    // the timeout below.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000)) {
        python.kill();
        // Waits for the killed child to end, so that the QProcess is not destroyed while its
        // process still runs.
        python.waitForFinished(5000);
        return {};
    }
    // An ASSERT macro cannot be used in a function that returns a value. A failing script is
    // reported with its traceback, and parsing then goes on with whatever it printed.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// What Python needs to sign `request` as it stands after signing, host and all.
QJsonObject pythonRequest(const http::HttpClientRequest& signed_, const QString& secret, const QString& region,
                          const QString& service)
{
    QJsonArray headers;
    for (const http::HttpHeader& header : signed_.headers) {
        // Authorization is the outcome of signing and cannot be part of what was signed. Every
        // other header goes to Python, including the date, payload hash and token that sign()
        // added.
        if (header.name.compare("authorization", Qt::CaseInsensitive) != 0)
            headers.append(QJsonArray{QString::fromUtf8(header.name), QString::fromUtf8(header.value)});
    }
    // The signature covers host although the signed request carries no such header, so it is added
    // back from the URL.
    headers.append(QJsonArray{QStringLiteral("host"), signed_.url.host()});
    // The path goes over decoded, because the script encodes each segment itself. The query stays
    // encoded, because the script splits at & and = before it unquotes; a decoded %26 would look
    // like a separator. The timestamp is read without a check, so the request must already have
    // been signed.
    return QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(signed_.method)},
        {QStringLiteral("path"), signed_.url.path(QUrl::FullyDecoded)},
        {QStringLiteral("query"), signed_.url.query(QUrl::FullyEncoded)},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromUtf8(signed_.body)},
        {QStringLiteral("secret"), secret},
        {QStringLiteral("timestamp"), QString::fromLatin1(*headerOf(signed_, "x-amz-date"))},
        {QStringLiteral("region"), region},
        {QStringLiteral("service"), service},
    };
}

// Takes all text after "Signature=", which relies on the signature being the last field of the
// header. Without an Authorization header the result is empty and cannot equal a digest from
// Python.
QString signatureIn(const http::HttpClientRequest& request)
{
    const QString authorization = QString::fromUtf8(headerOf(request, "Authorization").value_or(QByteArray()));
    return authorization.section(QStringLiteral("Signature="), 1);
}

// Swaps the process-wide default locale for the length of a scope, so that the previous one
// returns however the scope is left.
class DefaultLocale {
public:
    // QLocale() is a copy of the current default. The member is initialised before the constructor
    // body runs, so the old locale is saved before it is replaced.
    explicit DefaultLocale(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

} // namespace

// Checks every stage of signing against a fixed value and passes each result on to the next, so
// the first failing check shows which stage went wrong.
TEST(AWSSigV4, ThePublishedExampleByteForByte)
{
    const QList<http::HttpHeader> headers{
        {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
        {"Host", "iam.amazonaws.com"},
        {"X-Amz-Date", "20150830T123600Z"},
    };
    const AWSSigV4::CanonicalRequest canonical = AWSSigV4::canonicalRequest(
        QStringLiteral("GET"), QString(), AWSSigV4::queryPairs(QStringLiteral("Action=ListUsers&Version=2010-05-08")),
        headers, AWSSigV4::sha256Hex({}));
    // The empty path becomes "/". Each header line ends in its own newline and the joining adds
    // another, hence the blank line before the signed header names.
    EXPECT_EQ(canonical.text, QStringLiteral("GET\n/\nAction=ListUsers&Version=2010-05-08\n"
                                             "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
                                             "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
                                             "content-type;host;x-amz-date\n")
                                  + kEmptyHash);
    EXPECT_EQ(canonical.signedHeaders, QStringLiteral("content-type;host;x-amz-date"));
    // The same digest returns below as the last line of the string to sign.
    EXPECT_EQ(AWSSigV4::sha256Hex(canonical.text.toUtf8()),
              QStringLiteral("f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59"));

    const QString scope = AWSSigV4::credentialScope(QStringLiteral("20150830"), QStringLiteral("us-east-1"),
                                                    QStringLiteral("iam"));
    EXPECT_EQ(scope, QStringLiteral("20150830/us-east-1/iam/aws4_request"));
    const QString toSign = AWSSigV4::stringToSign(canonical.text, QStringLiteral("20150830T123600Z"), scope);
    EXPECT_EQ(toSign, QStringLiteral("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
                                     "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59"));
    const QByteArray key = AWSSigV4::signingKey(kExampleSecret, QStringLiteral("20150830"),
                                                QStringLiteral("us-east-1"), QStringLiteral("iam"));
    // signingKey returns raw bytes, which feed the final HMAC as they are; hex serves only to
    // compare them here.
    EXPECT_EQ(AWSSigV4::hex(key), QStringLiteral("c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9"));
    EXPECT_EQ(AWSSigV4::signature(toSign, key),
              QStringLiteral("5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"));
}

// Signs the example request with no token, an empty token and a real one, checks the headers left
// behind, then has Python confirm the signatures.
TEST(AWSSigV4, SigningSetsItsHeadersAndLeavesHostToTheTransport)
{
    struct Case {
        const char* what;
        // An empty token must act like a missing one: no x-amz-security-token header, and no such
        // name among the signed headers.
        std::optional<QString> sessionToken;
        QString signedHeaders;
    };
    const Case cases[] = {
        {"no token", std::nullopt, QStringLiteral("content-type;host;x-amz-content-sha256;x-amz-date")},
        {"empty token", QString(), QStringLiteral("content-type;host;x-amz-content-sha256;x-amz-date")},
        {"token", QStringLiteral("FwoGZXIvYXdzEXAMPLE"),
         QStringLiteral("content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token")},
    };
    QJsonArray requests;
    QStringList signatures;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        http::HttpClientRequest request = exampleRequest();
        // A Host set by the caller is replaced by the URL's, then left to the transport too.
        request.headers.append(http::HttpHeader{"Host", "elsewhere.example"});
        AWSSigV4::sign(request, AWSCredentials{QStringLiteral("AKIDEXAMPLE"), kExampleSecret, entry.sessionToken},
                       QStringLiteral("us-east-1"), QStringLiteral("iam"), exampleTime());

        EXPECT_FALSE(headerOf(request, "host"));
        EXPECT_EQ(headerOf(request, "x-amz-date"), QByteArray("20150830T123600Z"));
        // This header is signed as well, so the signature differs from the published example's and
        // has to be compared with Python's.
        EXPECT_EQ(headerOf(request, "x-amz-content-sha256"), kEmptyHash.toUtf8());
        EXPECT_EQ(headerOf(request, "x-amz-security-token"),
                  entry.sessionToken && !entry.sessionToken->isEmpty()
                      ? std::optional<QByteArray>(entry.sessionToken->toUtf8())
                      : std::nullopt);
        // Compares only the part before ", Signature=", since the signature itself depends on the
        // token and is checked below.
        EXPECT_EQ(QString::fromUtf8(headerOf(request, "Authorization").value_or(QByteArray()))
                      .section(QStringLiteral(", Signature="), 0, 0),
                  u"AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, SignedHeaders="
                      + entry.signedHeaders);
        EXPECT_FALSE(QString::fromUtf8(headerOf(request, "Authorization").value_or(QByteArray()))
                         .contains(kExampleSecret));
        // Both lists grow together, so index i means the same case in the request list, the C++
        // signatures and Python's answer.
        requests.append(pythonRequest(request, kExampleSecret, QStringLiteral("us-east-1"), QStringLiteral("iam")));
        signatures.append(signatureIn(request));
    }
    // The signature covers host: Python signs the same request with the URL's host added.
    const QJsonObject answer = runPython({{QStringLiteral("pairs"), QJsonArray()}, {QStringLiteral("requests"), requests}});
    // Ends the test if Python gave no usable answer, before the loop indexes into it.
    ASSERT_EQ(answer.value(u"signatures").toArray().size(), signatures.size());
    for (qsizetype i = 0; i < signatures.size(); ++i)
        EXPECT_EQ(signatures[i], answer.value(u"signatures").toArray()[i].toString());

    // Without a host there is nothing to sign for.
    http::HttpClientRequest hostless;
    hostless.url = QUrl(QStringLiteral("/?Action=ListUsers"));
    AWSSigV4::sign(hostless, AWSCredentials{QStringLiteral("AKIDEXAMPLE"), kExampleSecret, std::nullopt},
                   QStringLiteral("us-east-1"), QStringLiteral("iam"), exampleTime());
    // sign() returns without adding even a date header, so the request is left as it was.
    EXPECT_TRUE(hostless.headers.isEmpty());
}

TEST(AWSSigV4, TimeStampsAreUTCWhateverTheZoneAndLocale)
{
    const QDateTime instant(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    // Five forms of one instant: 12:00 at two hours ahead of UTC, 06:00 in New York and 15:45 in
    // Kathmandu are all 10:00 UTC. The last form depends on the machine's own zone.
    const QDateTime times[] = {
        instant,
        QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::OffsetFromUTC, 2 * 3600),
        instant.toTimeZone(QTimeZone("America/New_York")),
        instant.toTimeZone(QTimeZone("Asia/Kathmandu")),
        instant.toLocalTime(),
    };
    // Egyptian Arabic and Persian write numbers with their own digits, so a timestamp formatted
    // through the default locale would not come out in ASCII.
    const QLocale locales[] = {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Thai, QLocale::Thailand),
                               QLocale(QLocale::Persian, QLocale::Iran), QLocale::c()};
    for (const QLocale& locale : locales) {
        // Lives for one pass of the outer loop, so the earlier default is back before the next
        // locale is set and after the last.
        const DefaultLocale scoped(locale);
        for (const QDateTime& time : times) {
            SCOPED_TRACE(locale.name().toStdString() + " " + time.toString(Qt::ISODate).toStdString());
            EXPECT_EQ(AWSSigV4::amzTimestamp(time), QStringLiteral("20240501T100000Z"));
        }
    }
}

TEST(AWSSigV4, EncodingFormBodyHeadersAndPaths)
{
    // Letters, digits and - . _ ~ stay as they are. Everything else becomes uppercase %XX for each
    // UTF-8 byte: two for é, three for 日, and four for the emoji, which is a surrogate pair in the
    // QString. A space is %20, not +.
    const std::pair<QString, QString> encodings[] = {
        {QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~")},
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("a&b=c/d"), QStringLiteral("a%26b%3Dc%2Fd")},
        {QStringLiteral("+*%"), QStringLiteral("%2B%2A%25")},
        {QStringLiteral("é"), QStringLiteral("%C3%A9")},
        {QStringLiteral("日"), QStringLiteral("%E6%97%A5")},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("%F0%9F%98%80")},
        {QString(), QString()},
    };
    for (const auto& [text, encoded] : encodings)
        EXPECT_EQ(AWSSigV4::encode(text), encoded) << text.toStdString();

    // Pairs with equal names are ordered by value, so a=0 comes before a=1 although it was given
    // last.
    EXPECT_EQ(AWSSigV4::formBody({{QStringLiteral("b"), QStringLiteral("2")},
                                  {QStringLiteral("a"), QStringLiteral("1")},
                                  {QStringLiteral("a"), QStringLiteral("0")}}),
              QByteArray("a=0&a=1&b=2"));
    // Sorted on the texts before encoding, by code point: "Z" < "a" < "é".
    EXPECT_EQ(AWSSigV4::formBody({{QStringLiteral("é"), QStringLiteral("x y")},
                                  {QStringLiteral("a"), QStringLiteral("&=")},
                                  {QStringLiteral("Z"), QStringLiteral("/")}}),
              QByteArray("Z=%2F&a=%26%3D&%C3%A9=x%20y"));

    // Names are lowercased and sorted. Values lose their outer spaces and each inner run shrinks
    // to one, so "   a    b  c   " becomes "a b c". The signed names follow the same order as the
    // header lines.
    const AWSSigV4::CanonicalHeaders headers = AWSSigV4::canonicalHeaders(
        {{"X-Spaced", "   a    b  c   "}, {"Content-Type", "text/plain"}, {"x-amz-date", "20240501T100000Z"}});
    EXPECT_EQ(headers.text, QStringLiteral("content-type:text/plain\nx-amz-date:20240501T100000Z\nx-spaced:a b c\n"));
    EXPECT_EQ(headers.signedHeaders, QStringLiteral("content-type;x-amz-date;x-spaced"));

    EXPECT_EQ(AWSSigV4::canonicalURI(QString()), QStringLiteral("/"));
    EXPECT_EQ(AWSSigV4::canonicalURI(QStringLiteral("/")), QStringLiteral("/"));
    // Segments are encoded one by one, so the slashes survive, and the empty segment in "//" is
    // kept rather than merged.
    EXPECT_EQ(AWSSigV4::canonicalURI(QStringLiteral("/a b//é~")), QStringLiteral("/a%20b//%C3%A9~"));

    // Query pieces are decoded first, so each is encoded once in the canonical query.
    const AWSSigV4::Pairs pairs = AWSSigV4::queryPairs(QStringLiteral("b=x%20y&&a&c=1=2"));
    // The empty piece between && is dropped, "a" without = gets an empty value, and only the first
    // = splits, leaving "1=2" as the value of c. The order is still that of the input; sorting
    // comes with the canonical request.
    EXPECT_EQ(pairs, (AWSSigV4::Pairs{{QStringLiteral("b"), QStringLiteral("x y")},
                                      {QStringLiteral("a"), QString()},
                                      {QStringLiteral("c"), QStringLiteral("1=2")}}));
    // The method is uppercased and the pairs are sorted. With no headers, both the header block
    // and the name list are empty, which leaves three newlines between the query and the hash.
    EXPECT_EQ(AWSSigV4::canonicalRequest(QStringLiteral("post"), QString(), pairs, {}, kEmptyHash).text,
              u"POST\n/\na=&b=x%20y&c=1%3D2\n\n\n" + kEmptyHash);
}

TEST(AWSSigV4, AgreesWithPythonOnGeneratedKeysTextsAndRequests)
{
    // The fixed seed yields the same keys, texts and requests on every run, so a failure can be
    // repeated.
    QRandomGenerator random(20240501);
    // Mixes unreserved characters, separators, % and +, a tab and multi-byte letters. Each is a
    // single UTF-16 unit, so picking by index cannot cut a character in half.
    const QString alphabet = QStringLiteral("abcXYZ019 -._~&=/+%é日\t");
    const auto randomText = [&](int maxLength) {
        QString text;
        // bounded() excludes its upper limit, so the + 1 makes maxLength itself possible. Zero is
        // possible too and gives an empty text.
        const int length = static_cast<int>(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text.append(alphabet.at(static_cast<qsizetype>(random.bounded(static_cast<quint32>(alphabet.size())))));
        return text;
    };

    QJsonArray pairs;
    QList<QString> macs;
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 99 bytes, which takes in the empty key and keys beyond SHA-256's
        // 64-byte block, which HMAC hashes before use.
        QByteArray key(static_cast<qsizetype>(random.bounded(100)), Qt::Uninitialized);
        for (char& byte : key)
            byte = static_cast<char>(random.bounded(256));
        const QString text = randomText(200);
        // Random bytes are not valid JSON text, so the key crosses as hex and the script turns it
        // back into bytes.
        pairs.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key.toHex())},
                                 {QStringLiteral("text"), text}});
        macs.append(AWSSigV4::hex(AWSSigV4::hmac(key, text)));
    }

    QJsonArray requests;
    QStringList signatures;
    for (int i = 0; i < 10; ++i) {
        http::HttpClientRequest request;
        request.method = i % 2 ? "POST" : "GET";
        QUrl url(QStringLiteral("https://ec2.eu-central-1.amazonaws.com"));
        // DecodedMode makes a random % a literal percent sign instead of the start of an escape.
        // The leading slash keeps the path valid after a host.
        url.setPath(u'/' + randomText(12).remove(u'\t'), QUrl::DecodedMode);
        QUrlQuery query;
        query.setQueryItems({{randomText(6).remove(u'\t'), randomText(8).remove(u'\t')},
                             {QStringLiteral("Action"), QStringLiteral("DescribeInstances")}});
        url.setQuery(query);
        request.url = url;
        // The fixed outer spaces make every request exercise trimming, and the final z keeps the
        // value from being empty.
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                           {"X-Extra", QString(u"  " + randomText(10).remove(u'\t') + u"   z ").toUtf8()}};
        // GET requests get a body too, since the payload hash covers it whatever the method. Form
        // encoding leaves only ASCII, so the body reaches Python unchanged.
        request.body = AWSSigV4::formBody({{randomText(5), randomText(9)}});
        const QString secret = randomText(40);
        // Requests 0, 3, 6 and 9 have no token. The others get up to 20 random characters, so a
        // token may be empty or hold non-ASCII letters.
        const AWSCredentials credentials{QStringLiteral("AKIDEXAMPLE"), secret,
                                         i % 3 ? std::optional<QString>(randomText(20)) : std::nullopt};
        // The loop index is used as the seconds, so each request has its own timestamp, from
        // 20240501T100000Z to 20240501T100009Z.
        AWSSigV4::sign(request, credentials, QStringLiteral("eu-central-1"), QStringLiteral("ec2"),
                       QDateTime(QDate(2024, 5, 1), QTime(10, 0, i), Qt::UTC));
        // Must follow sign(), because the timestamp and the added headers are read from the signed
        // request.
        requests.append(pythonRequest(request, secret, QStringLiteral("eu-central-1"), QStringLiteral("ec2")));
        signatures.append(signatureIn(request));
    }

    const QJsonObject answer = runPython({{QStringLiteral("pairs"), pairs}, {QStringLiteral("requests"), requests}});
    const QJsonArray pythonMacs = answer.value(u"macs").toArray();
    const QJsonArray pythonSignatures = answer.value(u"signatures").toArray();
    // A failed Python run gives empty arrays, so the test stops here with 0 against 50 instead of
    // indexing past the end.
    ASSERT_EQ(pythonMacs.size(), macs.size());
    ASSERT_EQ(pythonSignatures.size(), signatures.size());
    for (qsizetype i = 0; i < macs.size(); ++i)
        EXPECT_EQ(macs[i], pythonMacs[i].toString()) << "pair " << i;
    for (qsizetype i = 0; i < signatures.size(); ++i)
        EXPECT_EQ(signatures[i], pythonSignatures[i].toString()) << "request " << i;
}
