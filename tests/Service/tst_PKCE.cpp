#include "QuillmereKit/Service/PKCE.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QTest>
#include <QUrlQuery>

#include <optional>

using qm::ClientError;
using qm::PKCE;

class TestPKCE : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void attemptsAreFreshBase64UrlSecrets();
    void challengeIsTheS256TransformOfTheVerifier();
    void authorizeURLIgnoresATrailingSlashAndCarriesOnlyTheThreeItems();
    void callbackIsCheckedStrictly_data();
    void callbackIsCheckedStrictly();
};

void TestPKCE::attemptsAreFreshBase64UrlSecrets()
{
    auto first = PKCE::make();
    auto second = PKCE::make();
    QVERIFY(first.ok() && second.ok());
    for (const auto* attempt : {&*first, &*second}) {
        for (const auto& text : {attempt->verifier, attempt->state, attempt->challenge()}) {
            QCOMPARE(text.size(), 43u);
            QVERIFY(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
                    == std::string::npos);
        }
        QVERIFY(attempt->verifier != attempt->state);
    }
    QVERIFY(first->verifier != second->verifier);
    QVERIFY(first->state != second->state);
}

void TestPKCE::challengeIsTheS256TransformOfTheVerifier()
{
    // RFC 7636, appendix B.
    QCOMPARE(PKCE::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
             std::string("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void TestPKCE::authorizeURLIgnoresATrailingSlashAndCarriesOnlyTheThreeItems()
{
    const PKCE attempt{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "state-value_0123456789abcdefghijklmnopqrstu"};
    auto plain = attempt.authorizeURL(QUrl("https://quillmere.com"));
    auto slashed = attempt.authorizeURL(QUrl("https://quillmere.com/"));
    QVERIFY(plain.ok() && slashed.ok());
    QCOMPARE(*plain, *slashed);
    QCOMPARE(plain->toString(QUrl::FullyEncoded),
             "https://quillmere.com/desktop/authorize?state=state-value_0123456789abcdefghijklmnopqrstu"
             "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
    auto local = attempt.authorizeURL(QUrl("http://127.0.0.1:8080/"));
    QVERIFY(local.ok());
    QCOMPARE(local->toString(QUrl::RemoveQuery), "http://127.0.0.1:8080/desktop/authorize");

    QVERIFY(!attempt.authorizeURL(QUrl()).ok());
    QCOMPARE(attempt.authorizeURL(QUrl()).error().as<ClientError>()->code, ClientError::Code::configuration);
}

void TestPKCE::callbackIsCheckedStrictly_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QString>("code");                       // expected on success
    QTest::addColumn<std::optional<ClientError::Code>>("error"); // expected failure
    using Code = ClientError::Code;
    const auto none = std::optional<Code>();
    auto fails = [](Code code) { return std::optional<Code>(code); };

    QTest::addRow("code and state") << "quillmere://auth/callback?state=S&code=abc" << "abc" << none;
    QTest::addRow("any item order") << "quillmere://auth/callback?code=abc&other=1&state=S" << "abc" << none;
    QTest::addRow("percent-decoded code") << "quillmere://auth/callback?state=S&code=a%2Fb" << "a/b" << none;
    QTest::addRow("plus stays a plus") << "quillmere://auth/callback?state=S&code=a+b" << "a+b" << none;
    QTest::addRow("escaped path") << "quillmere://auth/%63allback?state=S&code=c" << "c" << none;

    QTest::addRow("other scheme") << "quillmer://auth/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("upper-case scheme") << "QUILLMERE://auth/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("upper-case host") << "quillmere://AUTH/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("no host") << "quillmere:/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("other path") << "quillmere://auth/callback/?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("user") << "quillmere://me@auth/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("user and password") << "quillmere://me:pw@auth/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("port") << "quillmere://auth:8080/callback?state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("fragment") << "quillmere://auth/callback?state=S&code=c#x" << "" << fails(Code::invalidCallback);
    QTest::addRow("empty fragment") << "quillmere://auth/callback?state=S&code=c#" << "" << fails(Code::invalidCallback);
    QTest::addRow("no query") << "quillmere://auth/callback" << "" << fails(Code::invalidCallback);
    QTest::addRow("broken escape") << "quillmere://auth/callback?state=S&code=%zz" << "" << fails(Code::invalidCallback);
    QTest::addRow("space") << "quillmere://auth/callback?state=S&code=a b" << "" << fails(Code::invalidCallback);
    QTest::addRow("two states, both right") << "quillmere://auth/callback?state=S&state=S&code=c" << "" << fails(Code::invalidCallback);
    QTest::addRow("two codes") << "quillmere://auth/callback?state=S&code=c&code=d" << "" << fails(Code::invalidCallback);
    QTest::addRow("two errors") << "quillmere://auth/callback?state=S&error=x&error=y" << "" << fails(Code::invalidCallback);
    QTest::addRow("no state") << "quillmere://auth/callback?code=c" << "" << fails(Code::invalidCallback);

    QTest::addRow("other state") << "quillmere://auth/callback?state=T&code=c" << "" << fails(Code::stateMismatch);
    QTest::addRow("state without value") << "quillmere://auth/callback?state&code=c" << "" << fails(Code::stateMismatch);
    QTest::addRow("other state, denied") << "quillmere://auth/callback?state=T&error=access_denied" << "" << fails(Code::stateMismatch);

    QTest::addRow("denied") << "quillmere://auth/callback?state=S&error=access_denied" << "" << fails(Code::accessDenied);
    QTest::addRow("denied beats a code") << "quillmere://auth/callback?code=c&state=S&error=access_denied" << ""
                                         << fails(Code::accessDenied);
    QTest::addRow("other error") << "quillmere://auth/callback?state=S&error=server_error&code=c" << ""
                                 << fails(Code::invalidCallback);
    QTest::addRow("error without value") << "quillmere://auth/callback?state=S&error" << "" << fails(Code::invalidCallback);
    QTest::addRow("empty code") << "quillmere://auth/callback?state=S&code=" << "" << fails(Code::invalidCallback);
    QTest::addRow("code without value") << "quillmere://auth/callback?state=S&code" << "" << fails(Code::invalidCallback);
    QTest::addRow("no code") << "quillmere://auth/callback?state=S" << "" << fails(Code::invalidCallback);
}

void TestPKCE::callbackIsCheckedStrictly()
{
    QFETCH(QString, callback);
    QFETCH(QString, code);
    QFETCH(std::optional<ClientError::Code>, error);
    const PKCE attempt{"verifier", "S"};
    const auto result = attempt.code(callback.toStdString());
    if (error) {
        QVERIFY(!result.ok());
        QVERIFY(result.error().is<ClientError>());
        QCOMPARE(int(result.error().as<ClientError>()->code), int(*error));
    } else {
        QVERIFY2(result.ok(), result.ok() ? "" : result.error().description().c_str());
        QCOMPARE(QString::fromStdString(*result), code);
    }
}

QTEST_GUILESS_MAIN(TestPKCE)
#include "tst_PKCE.moc"
