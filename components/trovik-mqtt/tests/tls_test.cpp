#include <doctest/doctest.h>

#include <sys/mman.h>
#include <climits>
#include <cstdint>
#include <string>

#include "support.hpp"
#include "trovik/mqtt/tls.hpp"

using namespace trovik::mqtt;
using test::bytes;

namespace {

const std::string junk_certificate = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n";

// An expected text ending in ": " stands for that text followed by a reason.
bool matches(const std::string& got, const std::string& expected) {
    if (expected.ends_with(": ")) return got.starts_with(expected) && got.size() > expected.size();
    return got == expected;
}

// "ok", or the error's text.
std::string outcome(const tls::Tls& settings) {
    auto config = settings.client_config();
    return config ? "ok" : config.error().display();
}

tls::Tls with(std::optional<std::string> ca, std::optional<std::pair<std::string, std::string>> client = std::nullopt) {
    tls::Tls settings;
    if (ca) settings.ca_pem = bytes(*ca);
    if (client) settings.client_certificate = tls::ClientCertificate{bytes(client->first), bytes(client->second)};
    return settings;
}

}  // namespace

TEST_CASE("certificates reads every CERTIFICATE block and skips the rest") {
    const auto& certs = test::certificates();
    struct Case {
        std::string name;
        std::string pem;
        std::size_t count;  // 0: refused
        std::string error;
    };
    const Case cases[] = {
        {"one certificate", certs.ca, 1, ""},
        {"two certificates", certs.ca + certs.other_ca, 2, ""},
        {"a key, then a certificate, with text around", "intro\n" + certs.client_key + "between\n" + certs.ca, 1, ""},
        {"only a key", certs.client_key, 0, "transport error: the CA file holds no CERTIFICATE block"},
        {"plain text", "no blocks at all\n", 0, "transport error: the CA file holds no CERTIFICATE block"},
        {"nothing", "", 0, "transport error: the CA file holds no CERTIFICATE block"},
        {"a BEGIN line without END", unterminated, 0, "transport error: the CA file is not PEM: "},
        {"a block that is not base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 0,
         "transport error: the CA file is not PEM: "},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        auto found = tls::certificates(bytes(c.pem), "the CA file");
        if (c.count) {
            REQUIRE(found.has_value());
            CHECK(found->size() == c.count);
        } else {
            REQUIRE_FALSE(found.has_value());
            const std::string got = found.error().display();
            CAPTURE(got);
            CHECK(matches(got, c.error));
        }
    }
}

TEST_CASE("certificates refuses a text longer than OpenSSL reads, without touching it") {
    // Reserved but inaccessible: any read of the text faults.
    const std::size_t size = std::size_t{INT_MAX} + 2;
    void* text = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    REQUIRE(text != MAP_FAILED);
    auto found = tls::certificates({static_cast<const std::uint8_t*>(text), size}, "the CA file");
    munmap(text, size);
    REQUIRE_FALSE(found.has_value());
    CHECK(found.error().display() == "transport error: the CA file is not PEM: it is longer than OpenSSL reads");
}

TEST_CASE("the TLS configuration names the first setting that is wrong") {
    const auto& certs = test::certificates();
    const auto pair = [](const std::string& certificate, const std::string& key) {
        return std::optional(std::pair(certificate, key));
    };
    struct Case {
        std::string name;
        tls::Tls settings;
        std::string outcome;  // "ok", or the error
    };
    const Case cases[] = {
        {"a CA file", with(certs.ca), "ok"},
        {"a CA file holding a key and a certificate", with(certs.client_key + certs.ca), "ok"},
        {"client certificate with a PKCS #8 key", with(certs.ca, pair(certs.client, certs.client_key)), "ok"},
        {"client certificate with a SEC1 key", with(certs.ca, pair(certs.client, certs.client_key_sec1)), "ok"},
        {"client certificate with a PKCS #1 key", with(certs.ca, pair(certs.rsa_client, certs.rsa_client_key)), "ok"},
        {"a key file whose first block is a certificate",
         with(certs.ca, pair(certs.client, certs.client + certs.client_key)), "ok"},
        {"a certificate chain", with(certs.ca, pair(certs.client + certs.ca, certs.client_key)), "ok"},
        {"a CA file with only a key", with(certs.client_key),
         "transport error: the CA file holds no CERTIFICATE block"},
        {"a CA certificate that is not one", with(junk_certificate),
         "transport error: the CA file holds a certificate that OpenSSL refuses: "},
        {"a CA file before a bad client certificate", with(unterminated, pair("", certs.client_key)),
         "transport error: the CA file is not PEM: "},
        {"no client certificate block", with(certs.ca, pair(certs.client_key, certs.client_key)),
         "transport error: the client certificate holds no CERTIFICATE block"},
        {"a client certificate that is not PEM", with(certs.ca, pair(unterminated, certs.client_key)),
         "transport error: the client certificate is not PEM: "},
        {"a client key file without a key", with(certs.ca, pair(certs.client, certs.client)),
         "transport error: the client key is not a PEM private key: no PRIVATE KEY, RSA PRIVATE KEY or EC PRIVATE KEY "
         "block"},
        {"a client key that is not PEM", with(certs.ca, pair(certs.client, "-----BEGIN PRIVATE KEY-----\nAAAA\n")),
         "transport error: the client key is not a PEM private key: "},
        {"a key of another certificate", with(certs.ca, pair(certs.client, certs.rsa_client_key)),
         "transport error: the client certificate cannot be used: "},
        {"a client certificate that is not one", with(certs.ca, pair(junk_certificate, certs.client_key)),
         "transport error: the client certificate cannot be used: "},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        const std::string got = outcome(c.settings);
        CAPTURE(got);
        CHECK(matches(got, c.outcome));
    }
}
