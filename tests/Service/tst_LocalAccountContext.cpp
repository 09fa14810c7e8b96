#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Service/ServerOrigin.h"

#include <QtTest>

using namespace qm;

namespace {
const Uuid account = *Uuid::parse("6F1C1F5E-8D0A-4C55-9A57-2B8E7B0F2C11");
}

class TestLocalAccountContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void origins_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin"); // empty: refused
        QTest::addRow("upper case, path, query, fragment") << "HTTPS://Example.COM/a/b?q=1#f" << "https://example.com:443";
        QTest::addRow("http without port") << "http://example.com" << "http://example.com:80";
        QTest::addRow("http on 443") << "http://example.com:443" << "http://example.com:443";
        QTest::addRow("https on 8443") << "https://example.com:8443/" << "https://example.com:8443";
        QTest::addRow("port 65535") << "https://example.com:65535" << "https://example.com:65535";
        QTest::addRow("loopback") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::addRow("IPv6") << "http://[FE80::1]:8080/x" << "http://fe80::1:8080";
        QTest::addRow("IDN host in its ASCII form") << QString::fromUtf8("https://bücher.example")
                                                    << "https://xn--bcher-kva.example:443";
        QTest::addRow("port 0") << "https://example.com:0" << "";
        QTest::addRow("port 65536") << "https://example.com:65536" << "";
        QTest::addRow("password only") << "https://:secret@example.com" << "";
        QTest::addRow("no scheme") << "//example.com" << "";
        QTest::addRow("ftp") << "ftp://example.com" << "";
        QTest::addRow("file") << "file:///tmp/x" << "";
        QTest::addRow("no host") << "https:///path" << "";
        QTest::addRow("relative") << "example.com" << "";
        QTest::addRow("user") << "https://user@example.com" << "";
        QTest::addRow("user and password") << "https://user:secret@example.com" << "";
        QTest::addRow("empty user") << "https://@example.com" << "";
        QTest::addRow("empty user and password") << "https://:@example.com" << "";
    }
    void origins()
    {
        QFETCH(QString, url);
        QFETCH(QString, origin);
        const auto context = LocalAccountContext::make(QUrl(url), account);
        if (origin.isEmpty()) {
            QVERIFY(!context.ok());
            QVERIFY(context.error().is<LocalPrivacyError>());
            QCOMPARE(context.error().as<LocalPrivacyError>()->kind, LocalPrivacyError::invalidContext);
            return;
        }
        QVERIFY(context.ok());
        QCOMPARE(QString::fromStdString(context->origin()), origin);
        QCOMPARE(context->accountID(), account);
        // The origin text is the key of the server's origin, which local-access grants compare.
        QCOMPARE(context->origin(), ServerOrigin(QUrl(url)).key());
    }

    void storageIdentifier()
    {
        const auto context = LocalAccountContext::make(QUrl("https://example.com"), account);
        QVERIFY(context.ok());
        // SHA-256 of "https://example.com:443\n6f1c1f5e-8d0a-4c55-9a57-2b8e7b0f2c11".
        QCOMPARE(context->storageID(), std::string("f0583007e880812b2b78bafbbaa414fd2b7072b56440d1b83a7846b1b8e98d88"));

        const auto explicitPort = LocalAccountContext::make(QUrl("https://example.com:443/x"), account);
        QCOMPARE(explicitPort->storageID(), context->storageID());
        QVERIFY(*explicitPort == *context);
        const auto otherOrigin = LocalAccountContext::make(QUrl("https://example.com:8443"), account);
        QVERIFY(otherOrigin->storageID() != context->storageID());
        const auto otherAccount = LocalAccountContext::make(QUrl("https://example.com"), Uuid::random());
        QVERIFY(otherAccount->storageID() != context->storageID());
        QVERIFY(!(*otherAccount == *context));
    }
};

QTEST_APPLESS_MAIN(TestLocalAccountContext)
#include "tst_LocalAccountContext.moc"
