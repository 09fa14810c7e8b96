#include "QuillmereKit/Service/Configuration.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unordered_set>

using namespace qm;

namespace {

bool isConfigurationError(const Error& error)
{
    const auto* client = error.as<ClientError>();
    return client && client->code == ClientError::Code::configuration;
}

} // namespace

class TestConfiguration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void baseAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised"); // empty: rejected
        QTest::addRow("upper-case https with port") << "HTTPS://LOCALHOST:8443/" << "https://localhost:8443/";
        QTest::addRow("https host only") << "https://api.example.org" << "https://api.example.org";
        QTest::addRow("https mixed-case host") << "https://Api.Example.ORG/" << "https://api.example.org/";
        QTest::addRow("http localhost") << "http://localhost:3000" << "http://localhost:3000";
        QTest::addRow("http 127.0.0.1") << "http://127.0.0.1:3000" << "http://127.0.0.1:3000";
        QTest::addRow("http ::1") << "http://[::1]:3000/" << "http://[::1]:3000/";
        QTest::addRow("http LAN address") << "http://192.168.1.10" << "";
        QTest::addRow("http private address with port") << "http://10.0.0.1:8080" << "";
        QTest::addRow("http localhost.localdomain") << "http://localhost.localdomain" << "";
        QTest::addRow("http public host") << "http://example.org" << "";
        QTest::addRow("path /api") << "https://example.org/api" << "";
        QTest::addRow("double slash path") << "https://example.org//" << "";
        QTest::addRow("query") << "https://example.org/?x=1" << "";
        QTest::addRow("empty query") << "https://example.org/?" << "";
        QTest::addRow("fragment") << "https://example.org/#top" << "";
        QTest::addRow("user") << "https://user@example.org" << "";
        QTest::addRow("user and password") << "https://user:secret@example.org" << "";
        QTest::addRow("empty user info") << "https://:@example.org" << "";
        QTest::addRow("ftp") << "ftp://example.org" << "";
        QTest::addRow("ws") << "ws://localhost:3000" << "";
        QTest::addRow("no scheme") << "example.org" << "";
        QTest::addRow("no host") << "https://" << "";
        QTest::addRow("no host, path") << "https:///" << "";
        QTest::addRow("empty") << "" << "";
        QTest::addRow("space in host") << "https://exa mple.org" << "";
        QTest::addRow("trailing space") << "https://example.org " << "";
        QTest::addRow("port out of range") << "https://example.org:99999" << "";
    }
    void baseAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        const auto configuration = Configuration::make(text.toStdString());
        if (normalised.isEmpty()) {
            QVERIFY(!configuration);
            QVERIFY(isConfigurationError(configuration.error()));
            QCOMPARE(configuration.error().description(), std::string("The Quillmere server address is invalid."));
        } else {
            QVERIFY(configuration);
            QCOMPARE(QString::fromStdString(configuration->baseURLString()), normalised);
        }
    }

    void normalisedOrigin()
    {
        const auto configuration = Configuration::make("HTTPS://LOCALHOST:8443/");
        QVERIFY(configuration);
        QVERIFY(configuration->origin() == ServerOrigin("https", "localhost", 8443));
    }

    void loadOrder_data()
    {
        QTest::addColumn<QString>("environment"); // null: variable unset
        QTest::addColumn<QString>("stored");      // null: default absent
        QTest::addColumn<QString>("expected");    // empty: load fails
        QTest::addColumn<int>("source");          // where the address it tried came from
        const int variable = int(Configuration::Source::environment);
        const int setting = int(Configuration::Source::defaults);
        QTest::addRow("environment wins") << "http://localhost:3000" << "https://stored.example.org" << "http://localhost:3000" << variable;
        QTest::addRow("empty environment fails") << "" << "https://stored.example.org" << "" << variable;
        QTest::addRow("invalid environment fails") << "http://example.org" << "https://stored.example.org" << "" << variable;
        QTest::addRow("stored default") << QString() << "https://stored.example.org/" << "https://stored.example.org/" << setting;
        QTest::addRow("empty stored default fails") << QString() << "" << "" << setting;
        QTest::addRow("invalid stored default fails") << QString() << "https://stored.example.org/api" << "" << setting;
        QTest::addRow("production") << QString() << QString() << "https://quillmere.com" << int(Configuration::Source::production);
    }
    void loadOrder()
    {
        QFETCH(QString, environment);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(int, source);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        UserDefaults defaults(folder.filePath("Quillmere.conf"));
        if (!stored.isNull())
            defaults.setString("baseURL", stored.toStdString());
        Configuration::Environment variables{{"HOME", "/home/x"}};
        if (!environment.isNull())
            variables.emplace("QUILLMERE_BASE_URL", environment.toStdString());
        const auto configuration = Configuration::load(variables, defaults);
        const Configuration::Candidate tried = Configuration::candidate(variables, defaults);
        QCOMPARE(int(tried.source), source);
        QCOMPARE(QString::fromStdString(tried.text), environment.isNull() && stored.isNull() ? QStringLiteral("https://quillmere.com")
                                                     : environment.isNull() ? stored : environment);
        if (expected.isEmpty()) {
            QVERIFY(!configuration);
            QVERIFY(isConfigurationError(configuration.error()));
        } else {
            QVERIFY(configuration);
            QCOMPARE(QString::fromStdString(configuration->baseURLString()), expected);
        }
    }

    void origins_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addRow("explicit port") << "http://localhost:8080" << "http://localhost:8080";
        QTest::addRow("http default") << "http://localhost" << "http://localhost:80";
        QTest::addRow("https default") << "https://localhost" << "https://localhost:443";
        QTest::addRow("https explicit 443") << "https://localhost:443/" << "https://localhost:443";
        QTest::addRow("wss without port") << "wss://example.org" << "wss://example.org:80";
        QTest::addRow("upper case") << "HTTPS://EXAMPLE.ORG:8443/x" << "https://example.org:8443";
        QTest::addRow("request url") << "https://example.org/api/chats/1?x=1#f" << "https://example.org:443";
        QTest::addRow("no scheme or host") << "relative/path" << "://:80";
    }
    void origins()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QCOMPARE(QString::fromStdString(ServerOrigin::fromString(url.toStdString()).key()), key);
    }

    void originEquality()
    {
        const auto base = Configuration::make("https://example.org/");
        QVERIFY(base);
        const ServerOrigin request(base->baseURL().resolved(QUrl("api/account?verbose=1")));
        QVERIFY(request == base->origin());
        QVERIFY(ServerOrigin::fromString("https://localhost") == ServerOrigin::fromString("https://localhost:443/"));
        QVERIFY(!(ServerOrigin::fromString("https://localhost") == ServerOrigin::fromString("http://localhost:443")));
        std::unordered_set<ServerOrigin> set{ServerOrigin::fromString("https://localhost"),
                                             ServerOrigin::fromString("https://LOCALHOST:443/")};
        QCOMPARE(set.size(), std::size_t(1));
        QCOMPARE(ServerOrigin::production().key(), std::string("https://quillmere.com:443"));
    }
};

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_Configuration.moc"
