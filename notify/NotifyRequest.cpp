/*
 * Builds the HTTP request that the notify command line sends to a local endpoint, and reads the
 * reply, without doing any I/O itself. loopbackEndpoint() takes the port and path from a URL,
 * requestBody() turns the arguments into a JSON object, and httpRequest() joins both into the
 * bytes to send. parseReply() is made to be called again as more bytes arrive, until it returns a
 * reply. The JSON is written and read by hand, so the string helpers carry the rules for escaping
 * and for invalid UTF-8.
 */
#include "NotifyRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace quillmar::notify {

namespace {

// U+FFFD in UTF-8, written for each byte that is not part of a valid sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is none.
std::size_t sequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Bounds for the second byte. Some lead bytes narrow them: after 0xE0 and 0xF0 a lower second
    // byte would be an overlong form, after 0xED a higher one would be a surrogate, and after 0xF4
    // it would pass U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte without a lead, or a byte that can never start a sequence: 0xC0,
        // 0xC1 and 0xF5 upwards.
        return 0;
    }
    // Must come before the reads below, which would otherwise run past a sequence cut off at the
    // end of the text.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// False for an empty text. The callers also limit the length, so that the number conversion after
// it cannot throw.
bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowered(std::string text)
{
    // The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F
    // become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// Expects `json` to start with its opening brace; a size of 1 means that no field has been written
// yet and no comma is due. The literal goes in as it is, so text must pass through
// jsonStringLiteral() first.
void appendField(std::string& json, const char* name, const std::string& literal)
{
    json += json.size() > 1 ? "," : "";
    json += '"';
    json += name;
    json += "\":";
    json += literal;
}

// The string literal that starts at `at` (its opening quote), decoded; none when malformed.
std::optional<std::string> readStringLiteral(const std::string& text, std::size_t at)
{
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    std::string out;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            // `i` stands on the 'u', so the last of the four digits is at i + 4.
            if (i + 4 >= text.size())
                return std::nullopt;
            const std::string hex = text.substr(i + 1, 4);
            // Checked by hand because std::stoul would also accept a sign, leading spaces or
            // trailing junk.
            if (!std::all_of(hex.begin(), hex.end(), [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
                return std::nullopt;
            const unsigned long unit = std::stoul(hex, nullptr, 16);
            // A reply's error names are ASCII; anything else is shown as the replacement.
            if (unit < 0x80)
                out += static_cast<char>(unit);
            else
                out += kReplacement;
            // Skips the digits; the loop's own step then moves past the last one.
            i += 4;
            break;
        }
        // Covers the escaped quote, backslash and slash; an unknown escape yields the character
        // itself.
        default: out += text[i]; break;
        }
    }
    // The text ended before the closing quote, so a cut-off literal is not returned as if it were
    // whole.
    return std::nullopt;
}

} // namespace

std::string jsonStringLiteral(const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(text, at);
            // Moves on by one byte only, so that valid text right after a broken sequence is kept:
            // E2 82 41 gives two replacements and then 'A'.
            if (length == 0) {
                out += kReplacement;
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
            break;
        }
        ++at;
    }
    out += '"';
    return out;
}

std::optional<Endpoint> loopbackEndpoint(const std::string& url)
{
    static const std::string kPrefix = "http://127.0.0.1:";
    // An exact prefix match, so "localhost", https or another address gives no endpoint.
    if (url.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    const std::size_t slash = url.find('/', kPrefix.size());
    const std::string port = url.substr(kPrefix.size(), slash == std::string::npos ? std::string::npos : slash - kPrefix.size());
    if (!allDigits(port) || port.size() > 5)
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.port = static_cast<unsigned short>(number);
    endpoint.path = slash == std::string::npos ? std::string("/") : url.substr(slash);
    // The path goes into the request line as it is: nothing that could end or split it.
    if (std::any_of(endpoint.path.begin(), endpoint.path.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    return endpoint;
}

// Fills either `json` or `problem`. The verb is matched without regard to case, while the other
// texts are passed on as given.
Body requestBody(const std::vector<std::string>& arguments, const NotifyEnvironment& environment,
                 const std::string& currentFolder)
{
    static const std::string kUsage = "usage: quillmar-notify notify TITLE [BODY] | progress STATE [PERCENT] | cwd [PATH]";
    Body result;
    if (arguments.empty()) {
        result.problem = kUsage;
        return result;
    }
    const std::string verb = lowered(arguments[0]);
    std::string json = "{";
    if (verb == "notify" && (arguments.size() == 2 || arguments.size() == 3)) {
        appendField(json, "kind", "\"notify\"");
        appendField(json, "title", jsonStringLiteral(arguments[1]));
        if (arguments.size() == 3)
            appendField(json, "body", jsonStringLiteral(arguments[2]));
    } else if (verb == "progress" && (arguments.size() == 2 || arguments.size() == 3)) {
        appendField(json, "kind", "\"progress\"");
        appendField(json, "state", jsonStringLiteral(arguments[1]));
        if (arguments.size() == 3) {
            // A sign or a decimal point fails the digit check. Up to three digits pass and are
            // capped at 100 below, so "250" is sent as 100 and "007" as 7.
            if (!allDigits(arguments[2]) || arguments[2].size() > 3) {
                result.problem = "the percentage must be a whole number from 0 to 100";
                return result;
            }
            appendField(json, "percent", std::to_string(std::min(100, std::stoi(arguments[2]))));
        }
    } else if (verb == "cwd" && arguments.size() <= 2) {
        appendField(json, "kind", "\"cwd\"");
        appendField(json, "path", jsonStringLiteral(arguments.size() == 2 ? arguments[1] : currentFolder));
    } else {
        result.problem = kUsage;
        return result;
    }
    // A variable that is unset and one that is empty are treated alike: the field is left out.
    if (environment.worker && !environment.worker->empty())
        appendField(json, "worker", jsonStringLiteral(*environment.worker));
    if (environment.session && !environment.session->empty())
        appendField(json, "session", jsonStringLiteral(*environment.session));
    json += '}';
    result.json = std::move(json);
    return result;
}

std::string httpRequest(const Endpoint& endpoint, const std::string& token, const std::string& body)
{
    // The path is copied unchanged, which relies on loopbackEndpoint() having refused spaces and
    // control characters.
    std::string request = "POST " + endpoint.path + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + std::to_string(endpoint.port) + "\r\n";
    request += "Authorization: Bearer " + token + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Asks the server to close after its reply, so the end of the stream can mark the end of a
    // body that has no length. The second line break ends the headers.
    request += "Connection: close\r\n\r\n";
    request += body;
    return request;
}

// None means either that more bytes are needed or that this is no HTTP reply. `ended` says that no
// more bytes will come.
std::optional<Reply> parseReply(const std::string& bytes, bool ended)
{
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return std::nullopt;
    const std::string head = bytes.substr(0, headEnd);
    // "HTTP/1.1 200 OK"
    if (head.compare(0, 5, "HTTP/") != 0)
        return std::nullopt;
    const std::size_t space = head.find(' ');
    if (space == std::string::npos || space + 4 > head.size())
        return std::nullopt;
    const std::string code = head.substr(space + 1, 3);
    if (!allDigits(code))
        return std::nullopt;
    Reply reply;
    reply.status = std::stoi(code);

    std::optional<std::size_t> contentLength;
    const std::string lowerHead = lowered(head);
    // The line break in the search text ties the name to the start of a header line; 17 is the
    // length of that text.
    if (const std::size_t at = lowerHead.find("\r\ncontent-length:"); at != std::string::npos) {
        std::size_t i = at + 17;
        while (i < lowerHead.size() && (lowerHead[i] == ' ' || lowerHead[i] == '\t'))
            ++i;
        std::size_t end = i;
        while (end < lowerHead.size() && std::isdigit(static_cast<unsigned char>(lowerHead[end])))
            ++end;
        // Fewer than ten digits fit any unsigned long. A longer or missing number leaves the
        // length unset, and the body then runs to the end of the stream.
        if (end > i && end - i < 10)
            contentLength = std::stoul(lowerHead.substr(i, end - i));
    }
    std::string body = bytes.substr(headEnd + 4);
    if (contentLength) {
        // A body that is too short is still used once the stream has ended, so the status is not
        // lost with it.
        if (body.size() < *contentLength && !ended)
            return std::nullopt;
        body.resize(std::min(body.size(), *contentLength));
    } else if (!ended) {
        return std::nullopt;
    }
    // A plain text search for the first such key, not a full parse, so it also works on a body
    // that was cut off later on. A value that is not a string, such as null, leaves the error
    // unset.
    if (const std::size_t key = body.find("\"error\""); key != std::string::npos) {
        std::size_t i = key + 7;
        while (i < body.size() && (body[i] == ' ' || body[i] == ':'))
            ++i;
        reply.error = readStringLiteral(body, i);
    }
    return reply;
}

} // namespace quillmar::notify
