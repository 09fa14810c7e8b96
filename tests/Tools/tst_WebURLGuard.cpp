#include "QuillmereKit/Tools/WebToolError.h"
#include "QuillmereKit/Tools/WebURLGuard.h"

#include "common/AwaitTask.h"

#include <QtTest>

#include <map>

using namespace qm;
using qm::test::awaitTask;

namespace {

// A resolver that answers from a table and records what it was asked.
struct TableResolver {
    std::map<std::string, Result<WebURLGuard::Addresses>> answers;
    std::vector<std::string> asked;

    WebURLGuard::Resolver resolver()
    {
        return [this](std::string host, CancellationToken) -> QCoro::Task<Result<WebURLGuard::Addresses>> {
            asked.push_back(host);
            const auto found = answers.find(host);
            if (found == answers.end())
                co_return WebToolError{WebToolError::resolutionFailed};
            co_return found->second;
        };
    }
};

// "ok", or the refusal's case name.
QString outcomeName(const Result<WebURLGuard::Checked>& result)
{
    if (result)
        return "ok";
    if (const auto* web = result.error().as<WebToolError>())
        return web->kind == WebToolError::unsafeURL ? "unsafeURL"
             : web->kind == WebToolError::resolutionFailed ? "resolutionFailed"
                                                           : "other web error";
    if (result.error().is<CancellationError>())
        return "cancelled";
    return QString::fromStdString(result.error().description());
}

struct OtherError {
    std::string description() const { return "resolver broke"; }
};

} // namespace

class TestWebURLGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publicAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        const auto rows = std::vector<std::pair<const char*, bool>>{
            {"8.8.8.8", true}, {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
            {"9.255.255.255", true}, {"10.0.0.0", false}, {"10.255.255.255", false}, {"11.0.0.0", true},
            {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
            {"126.255.255.255", true}, {"127.0.0.1", false}, {"127.255.255.255", false}, {"128.0.0.0", true},
            {"169.253.255.255", true}, {"169.254.0.0", false}, {"169.254.255.255", false}, {"169.255.0.0", true},
            {"172.15.255.255", true}, {"172.16.0.0", false}, {"172.31.255.255", false}, {"172.32.0.0", true},
            {"191.255.255.255", true}, {"192.0.0.0", false}, {"192.0.2.1", false}, {"192.0.200.1", false},
            {"192.0.255.255", false}, {"192.1.0.1", true}, {"192.88.99.1", true}, {"192.167.255.255", true},
            {"192.168.0.0", false}, {"192.168.255.255", false}, {"192.169.0.0", true}, {"198.17.255.255", true},
            {"198.18.0.0", false}, {"198.19.255.255", false}, {"198.20.0.0", true}, {"198.51.100.1", true},
            {"203.0.113.1", true}, {"223.255.255.255", true}, {"224.0.0.0", false}, {"239.255.255.255", false},
            {"240.0.0.1", false}, {"255.255.255.255", false},
            // Only the strict dotted form is an IPv4 text; other spellings are names.
            {"2130706433", false}, {"0x7f.0.0.1", false}, {"127.1", false}, {"08.8.8.8", false}, {" 8.8.8.8", false},
            {"::", false}, {"::1", false}, {"::ffff:8.8.8.8", true}, {"::ffff:10.0.0.1", false},
            {"::ffff:127.0.0.1", false}, {"::ffff:0808:0808", true}, {"::8.8.8.8", false}, {"0:0:0:0:0:1:808:808", false},
            {"100::1", false}, {"1fff:ffff::1", false}, {"2000::1", true}, {"2001::1", false},
            {"2001:0:ffff::1", false}, {"2001:1::1", true}, {"2001:db8::1", false}, {"2001:db9::1", true},
            {"2001:d00::1", true}, {"2002::1", false}, {"2002:ffff::1", false}, {"2003::1", true},
            {"2100::1", true}, {"3fff:ffff::1", true}, {"4000::1", false}, {"fc00::1", false}, {"fd12::1", false},
            {"fe80::1", false}, {"fe80::1%eth0", false}, {"2001:4860::8888%eth0", false}, {"ff02::1", false},
            {"[2001:4860::8888]", false}, {"example.com", false}, {"", false}, {"localhost", false},
        };
        for (const auto& [address, isPublic] : rows)
            QTest::addRow("%s", address) << address << isPublic;
    }
    void publicAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        QCOMPARE(WebURLGuard::isPublicAddress(address.toStdString()), isPublic);
    }

    // Refusals that need no lookup, and what a lookup of the allowed ones is asked for.
    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("askedHost"); // empty: no lookup at all
        QTest::addRow("https") << "https://example.com/a?b#c" << "ok" << "example.com";
        QTest::addRow("upper-case scheme") << "HTTP://Example.com/" << "ok" << "Example.com";
        QTest::addRow("port 65535") << "http://example.com:65535/" << "ok" << "example.com";
        QTest::addRow("port 1") << "http://example.com:1/" << "ok" << "example.com";
        QTest::addRow("port 0") << "http://example.com:0/" << "unsafeURL" << "";
        QTest::addRow("port 65536") << "http://example.com:65536/" << "unsafeURL" << "";
        QTest::addRow("port not a number") << "http://example.com:8o/" << "unsafeURL" << "";
        QTest::addRow("ftp") << "ftp://example.com/file" << "unsafeURL" << "";
        QTest::addRow("file") << "file:///etc/passwd" << "unsafeURL" << "";
        QTest::addRow("javascript") << "javascript:alert(1)" << "unsafeURL" << "";
        QTest::addRow("data") << "data:text/html,hi" << "unsafeURL" << "";
        QTest::addRow("no scheme") << "//example.com/" << "unsafeURL" << "";
        QTest::addRow("relative") << "/etc/passwd" << "unsafeURL" << "";
        QTest::addRow("user and password") << "http://user:secret@example.com/" << "unsafeURL" << "";
        QTest::addRow("user") << "https://user@example.com/" << "unsafeURL" << "";
        QTest::addRow("empty user info") << "http://:@example.com/" << "unsafeURL" << "";
        QTest::addRow("user info with a second at sign") << "http://a@b@example.com/" << "unsafeURL" << "";
        QTest::addRow("empty host") << "http:///path" << "unsafeURL" << "";
        QTest::addRow("nothing after the scheme") << "http://" << "unsafeURL" << "";
        QTest::addRow("space in the host") << "http://exa mple.com/" << "unsafeURL" << "";
        QTest::addRow("NUL") << QString("http://example.com") + QChar(0) + "@127.0.0.1/" << "unsafeURL" << "";
        QTest::addRow("zone suffix") << "http://[fe80::1%25eth0]/" << "unsafeURL" << "";
        QTest::addRow("zone on a public address") << "http://[2001:4860::8888%25eth0]/" << "unsafeURL" << "";
        QTest::addRow("bracketed host is looked up bare") << "http://[2001:4860::8888]:8080/" << "ok" << "2001:4860::8888";
        QTest::addRow("international host") << QString::fromUtf8("http://b\u00FCcher.example/") << "ok" << "xn--bcher-kva.example";
        QTest::addRow("one public and one private address") << "http://mixed.example/" << "unsafeURL" << "mixed.example";
        QTest::addRow("no address") << "http://empty.example/" << "resolutionFailed" << "empty.example";
        QTest::addRow("resolver failure passes up") << "http://broken.example/" << "resolver broke" << "broken.example";
    }
    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, outcome);
        QFETCH(QString, askedHost);
        TableResolver table;
        const WebURLGuard::Addresses google = {"2001:4860::8888"};
        table.answers.emplace("example.com", WebURLGuard::Addresses{"93.184.216.34", "2606:2800:220:1::1"});
        table.answers.emplace("Example.com", WebURLGuard::Addresses{"93.184.216.34"});
        table.answers.emplace("2001:4860::8888", google);
        table.answers.emplace("xn--bcher-kva.example", WebURLGuard::Addresses{"8.8.4.4"});
        table.answers.emplace("mixed.example", WebURLGuard::Addresses{"8.8.8.8", "192.168.1.10"});
        table.answers.emplace("empty.example", WebURLGuard::Addresses{});
        table.answers.emplace("broken.example", Error(OtherError{}));
        const auto result = awaitTask(WebURLGuard::validate(url.toStdString(), table.resolver()));
        QCOMPARE(outcomeName(*result), outcome);
        if (askedHost.isEmpty())
            QCOMPARE(table.asked.size(), std::size_t(0));
        else
            QCOMPARE(table.asked, std::vector<std::string>{askedHost.toStdString()});
    }

    // The host the approval window shows is the one looked up and requested: as written, and in the
    // ASCII form the fetch uses.
    void hostAsShownIsTheOneFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("ascii"); // empty: none, and the URL is refused
        QTest::addRow("plain ASCII") << "https://Example.com/a" << "Example.com" << "Example.com";
        QTest::addRow("Cyrillic letters that read as Latin ones")
            << u"https://аррӏе.com/"_qs << u"аррӏе.com"_qs << "xn--80ak6aa92e.com";
        QTest::addRow("accented letter, upper case") << u"http://Bücher.example:8080/"_qs << u"Bücher.example"_qs
                                                     << "xn--bcher-kva.example";
        QTest::addRow("right-to-left letters") << u"http://שלום.example/"_qs << u"שלום.example"_qs << "xn--9dbne9b.example";
        QTest::addRow("full-width dot, which IDNA reads as a dot") << u"http://example．com/"_qs << u"example．com"_qs
                                                                   << "example.com";
        QTest::addRow("no ASCII form") << u"http://a­b⒈.example/"_qs << u"a­b⒈.example"_qs << "";
    }
    void hostAsShownIsTheOneFetched()
    {
        QFETCH(QString, url);
        QFETCH(QString, written);
        QFETCH(QString, ascii);
        const auto host = WebURLGuard::hostOf(url.toStdString());
        QVERIFY(host);
        QCOMPARE(QString::fromStdString(host->written), written);
        QCOMPARE(QString::fromStdString(host->ascii.value_or("")), ascii);
        TableResolver table;
        if (!ascii.isEmpty())
            table.answers.emplace(ascii.toStdString(), WebURLGuard::Addresses{"8.8.4.4"});
        const auto checked = awaitTask(WebURLGuard::validate(url.toStdString(), table.resolver()));
        QCOMPARE(outcomeName(*checked), ascii.isEmpty() ? u"unsafeURL"_qs : u"ok"_qs);
        if (!ascii.isEmpty())
            QCOMPARE((*checked)->host, ascii.toStdString());
        QCOMPARE(WebURLGuard::hostOf("not a URL"), std::nullopt);
    }

    void checkedURLCarriesWhatTheFetchNeeds()
    {
        TableResolver table;
        table.answers.emplace("xn--bcher-kva.example", WebURLGuard::Addresses{"8.8.4.4", "2001:4860::8844"});
        const auto plain = awaitTask(WebURLGuard::validate(QString::fromUtf8("HTTPS://b\u00FCcher.example/a%20b?q=1").toStdString(),
                                                           table.resolver()));
        QVERIFY(*plain);
        QCOMPARE((*plain)->url, std::string("https://xn--bcher-kva.example/a%20b?q=1"));
        QCOMPARE((*plain)->host, std::string("xn--bcher-kva.example"));
        QCOMPARE((*plain)->port, 443);
        QCOMPARE((*plain)->addresses, (WebURLGuard::Addresses{"8.8.4.4", "2001:4860::8844"}));

        table.answers.emplace("example.org", WebURLGuard::Addresses{"93.184.216.34"});
        const auto withPort = awaitTask(WebURLGuard::validate("http://example.org:8080", table.resolver()));
        QVERIFY(*withPort);
        QCOMPARE((*withPort)->port, 8080);
        QCOMPARE((*withPort)->url, std::string("http://example.org:8080/"));
    }

    // Literal hosts are resolved like names, by the system resolver: no spelling reaches a private
    // address.
    void literalSpellingsThroughTheSystemResolver_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("loopback") << "http://127.0.0.1/" << "unsafeURL";
        QTest::addRow("decimal") << "http://2130706433/" << "unsafeURL";
        QTest::addRow("hexadecimal") << "http://0x7f.1/" << "unsafeURL";
        QTest::addRow("octal") << "http://017700000001/" << "unsafeURL";
        QTest::addRow("short form") << "http://127.1:8080/" << "unsafeURL";
        QTest::addRow("octal private") << "http://0300.0250.1.1/" << "unsafeURL";
        QTest::addRow("bracketed loopback") << "http://[::1]/" << "unsafeURL";
        QTest::addRow("localhost") << "http://localhost:631/" << "unsafeURL";
        QTest::addRow("mapped loopback") << "http://[::ffff:127.0.0.1]/" << "unsafeURL";
        QTest::addRow("mapped private") << "http://[::ffff:10.0.0.1]/" << "unsafeURL";
        QTest::addRow("compatible public") << "http://[::8.8.8.8]/" << "unsafeURL";
        QTest::addRow("unspecified") << "http://0.0.0.0/" << "unsafeURL";
        QTest::addRow("mapped public") << "http://[::ffff:8.8.8.8]/" << "ok";
        QTest::addRow("public") << "https://8.8.8.8/" << "ok";
    }
    void literalSpellingsThroughTheSystemResolver()
    {
        QFETCH(QString, url);
        QFETCH(QString, outcome);
        const auto result = awaitTask(WebURLGuard::validate(url.toStdString(), {}));
        QCOMPARE(outcomeName(*result), outcome);
    }

    void systemResolver()
    {
        const auto local = awaitTask(WebURLGuard::resolveHost("localhost"));
        QVERIFY(*local);
        QVERIFY(std::find((*local)->begin(), (*local)->end(), "127.0.0.1") != (*local)->end());

        const auto literal = awaitTask(WebURLGuard::resolveHost("::1"));
        QVERIFY(*literal);
        QCOMPARE(**literal, WebURLGuard::Addresses{"::1"});

        const auto none = awaitTask(WebURLGuard::resolveHost(""));
        QVERIFY(!*none);
        QCOMPARE(none->error().as<WebToolError>()->kind, WebToolError::resolutionFailed);

        CancellationSource source;
        source.cancel();
        const auto cancelled = awaitTask(WebURLGuard::resolveHost("localhost", source.token()));
        QVERIFY(!*cancelled && cancelled->error().is<CancellationError>());
    }

    void cancelledDuringTheLookup()
    {
        CancellationSource source;
        const WebURLGuard::Resolver slow = [&](std::string host, CancellationToken cancellation) {
            source.cancel(); // the user stops the chat while the name is being looked up
            return WebURLGuard::resolveHost(std::move(host), cancellation);
        };
        const auto result = awaitTask(WebURLGuard::validate("http://localhost/", slow, source.token()));
        QCOMPARE(outcomeName(*result), QString("cancelled"));
    }

    void sentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("unsafeURL") << int(WebToolError::unsafeURL)
                                   << "Fetch requires a public http(s) URL without credentials. Local and private "
                                      "addresses are refused.";
        QTest::addRow("resolutionFailed") << int(WebToolError::resolutionFailed) << "The page host could not be resolved safely.";
        QTest::addRow("redirects") << int(WebToolError::redirects) << "The page exceeded the limit of 10 redirects.";
        QTest::addRow("contentType") << int(WebToolError::contentType)
                                     << "The page did not return a supported textual content type or encoding.";
        QTest::addRow("downloadLimit") << int(WebToolError::downloadLimit) << "The page exceeds the 5 MB download limit.";
        QTest::addRow("failed") << int(WebToolError::failed) << "The web request failed.";
    }
    void sentences()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        const WebToolError error{WebToolError::Kind(kind)};
        QCOMPARE(QString::fromStdString(Error(error).description()), sentence);
        QVERIFY(error == WebToolError{WebToolError::Kind(kind)});
        QVERIFY(!(error == WebToolError{WebToolError::Kind((kind + 1) % 6)}));
    }
};

QTEST_GUILESS_MAIN(TestWebURLGuard)
#include "tst_WebURLGuard.moc"
