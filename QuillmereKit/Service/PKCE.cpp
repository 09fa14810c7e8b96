/*
 * Covers both ends of a browser sign-in attempt: it builds the page address to open and later
 * takes the authorization code out of the callback. Verifier and state come from the same random
 * helper; only a hash of the verifier goes into the address, while the state goes as it is and
 * must come back unchanged. The callback is read as raw text in stages, from allowed characters
 * through scheme, host and path to the query items, and the first mismatch ends it. The object
 * that built the address must also read the callback, since the state is compared with its own.
 */
#include "QuillmereKit/Service/PKCE.h"

#include "QuillmereKit/Support/Sha256.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QUrlQuery>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <vector>

namespace qm {

namespace {

constexpr std::size_t kRandomBytes = 32;

Result<std::string> randomText()
{
    std::array<unsigned char, kRandomBytes> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        // The status is only for logs; OpenSSL's error code stands in for the keychain's.
        const auto status = std::int32_t(ERR_get_error() & 0x7FFFFFFF);
        // The mask keeps the code non-negative in 32 bits. An empty error queue gives 0, which
        // would look like no error, so -1 replaces it.
        return ClientError::keychain(status == 0 ? -1 : status);
    }
    return PKCE::base64Url(bytes.data(), bytes.size());
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decodes one component; nullopt for a broken escape or bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "+" is copied as it stands; it does not become a space as it would in form encoding.
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must lie inside the text: "%4" is refused here, while "%41" passes and
        // gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result, because one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!utf8::isValid(out))
        return std::nullopt;
    return out;
}

// Characters that may appear in a URI reference (RFC 3986), fragment marker excluded: a fragment
// is refused anyway, and so is an IP-literal host.
bool isURICharacter(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                                   // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=':                                   // sub-delims
    case ':': case '@': case '/': case '?': case '%':
        return true;
    default:
        return false;
    }
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value; // none when the item has no "="
};

} // namespace

std::string PKCE::base64Url(const unsigned char* bytes, std::size_t count)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Rounds up to the exact unpadded length: 32 bytes give (128 + 2) / 3 = 43 characters.
    out.reserve((count * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indices: 4D 61 6E gives
        // 19, 22, 5 and 46, "TWFu".
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over fills two characters, the last four bits being zero: 4D gives "TQ". Two
    // bytes left over fill three characters.
    if (count - i == 1) {
        const unsigned v = unsigned(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (count - i == 2) {
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

Result<PKCE> PKCE::make()
{
    // Two separate draws, so the state, which travels in the address, tells nothing about the
    // verifier.
    QM_TRY(auto verifier, randomText());
    QM_TRY(auto state, randomText());
    return PKCE{std::move(verifier), std::move(state)};
}

std::string PKCE::challengeFor(std::string_view verifier)
{
    // The hash runs over the verifier's text, not over the random bytes it encodes.
    const auto digest = sha256(verifier);
    return base64Url(digest.data(), digest.size());
}

Result<QUrl> PKCE::authorizeURL(const QUrl& baseURL) const
{
    const ClientError failure(ClientError::Code::configuration);
    if (!baseURL.isValid() || baseURL.scheme().isEmpty() || baseURL.host().isEmpty())
        return failure;
    QUrl url = baseURL.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith('/'))
        path.chop(1); // "https://host" and "https://host/" give the same page
    // The path was taken out fully encoded, so it must go back as encoded text; setPath's default
    // mode would turn "%20" into "%2520".
    url.setPath(path + "/desktop/authorize", QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem("state", QString::fromStdString(state));
    query.addQueryItem("code_challenge", QString::fromStdString(challenge()));
    query.addQueryItem("code_challenge_method", "S256");
    url.setQuery(query);
    if (!url.isValid())
        return failure;
    return url;
}

Result<std::string> PKCE::code(std::string_view text) const
{
    const ClientError invalid(ClientError::Code::invalidCallback);
    for (unsigned char c : text)
        if (!isURICharacter(c))
            return invalid; // also catches "#" (a fragment, even an empty one) and non-ASCII bytes

    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != "quillmere")
        return invalid;
    auto rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return invalid; // no host
    rest.remove_prefix(2);
    // The host ends at the first "/" or "?", or at the end of the text when neither occurs. For
    // "auth/callback?state=S" that is index 4.
    const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    const auto authority = rest.substr(0, authorityEnd);
    if (authority.find_first_of("@:") != std::string_view::npos)
        return invalid; // user, password or port
    // An undecodable host yields nullopt, which never equals the expected text, so one comparison
    // refuses both cases. The path check below works the same way.
    if (percentDecoded(authority) != std::optional<std::string>("auth"))
        return invalid;
    rest.remove_prefix(authorityEnd);
    const auto questionMark = rest.find('?');
    if (questionMark == std::string_view::npos)
        return invalid; // no query
    if (percentDecoded(rest.substr(0, questionMark)) != std::optional<std::string>("/callback"))
        return invalid;

    std::vector<QueryItem> items;
    auto query = rest.substr(questionMark + 1);
    // Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its value.
    // Only the first "=" separates: "code=a=b" has the value "a=b". Empty items, as in "a&&b", are
    // kept with an empty name and match nothing later.
    while (true) {
        const auto ampersand = std::min(query.find('&'), query.size());
        const auto item = query.substr(0, ampersand);
        const auto equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        if (!name)
            return invalid;
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            value = percentDecoded(item.substr(equals + 1));
            if (!value)
                return invalid;
        }
        items.push_back({std::move(*name), std::move(value)});
        if (ampersand == query.size())
            break;
        query.remove_prefix(ampersand + 1);
    }

    // These point into items, which must not change from here on.
    const QueryItem* stateItem = nullptr;
    const QueryItem* codeItem = nullptr;
    const QueryItem* errorItem = nullptr;
    int states = 0, codes = 0, errors = 0;
    for (const auto& item : items) {
        if (item.name == "state") {
            ++states;
            stateItem = &item;
        } else if (item.name == "code") {
            ++codes;
            codeItem = &item;
        } else if (item.name == "error") {
            ++errors;
            errorItem = &item;
        }
    }
    // A repeated state, code or error is refused rather than one of them being picked; items with
    // other names are ignored.
    if (states != 1 || codes > 1 || errors > 1)
        return invalid;
    // Compared before error and code are looked at, so a callback with another attempt's state can
    // neither report a denial nor deliver a code. A state without "=" also counts as a mismatch.
    if (!stateItem->value || *stateItem->value != state)
        return ClientError(ClientError::Code::stateMismatch);
    // An error wins even when a code is present; only "access_denied" has a result of its own.
    if (errorItem) {
        if (errorItem->value && *errorItem->value == "access_denied")
            return ClientError(ClientError::Code::accessDenied);
        return invalid;
    }
    if (!codeItem || !codeItem->value || codeItem->value->empty())
        return invalid;
    return *codeItem->value;
}

} // namespace qm
