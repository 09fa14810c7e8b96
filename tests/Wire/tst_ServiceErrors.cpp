/*
 * Pins the sentences that client errors show to the user and the rules for reading a server's
 * error body. Each slot with the _data suffix fills a table of rows, and Qt Test then runs the
 * slot of the same name once per row, with QFETCH picking the cells by column name. The client
 * error tables go from a code or factory to description(). The API error tests go from JSON text
 * to a decoded value or a DecodingError, and then to the text shown.
 */
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QtTest>

using namespace qm;
using Code = ClientError::Code;

class TestServiceErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientErrorSentences_data()
    {
        QTest::addColumn<Code>("code");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("zeroRetention") << Code::zeroRetention << "Saving is off while Zero Data Retention is on.";
        QTest::addRow("configuration") << Code::configuration << "The Quillmere server address is invalid.";
        QTest::addRow("invalidResponse") << Code::invalidResponse << "Quillmere returned an unreadable response.";
        QTest::addRow("responseTooLarge") << Code::responseTooLarge << "The response was too large.";
        QTest::addRow("streamTooLarge") << Code::streamTooLarge << "The stream exceeded its size limit.";
        QTest::addRow("incompleteStream") << Code::incompleteStream << "The stream ended before completion. Usage may still be awaiting confirmation.";
        QTest::addRow("invalidCallback") << Code::invalidCallback << "The sign-in callback is invalid. Start sign-in again.";
        QTest::addRow("stateMismatch") << Code::stateMismatch << "This sign-in does not match the current attempt. Start sign-in again.";
        QTest::addRow("accessDenied") << Code::accessDenied << "Sign-in was cancelled.";
        QTest::addRow("noAuthorization") << Code::noAuthorization << "Sign in to continue.";
    }
    void clientErrorSentences()
    {
        QFETCH(Code, code);
        QFETCH(QString, sentence);
        QCOMPARE(QString::fromStdString(ClientError(code).description()), sentence);
        // Through the type-erased error, as views show it.
        QCOMPARE(QString::fromStdString(Error(ClientError(code)).description()), sentence);
    }

    void payloadCases_data()
    {
        QTest::addColumn<ClientError>("error");
        QTest::addColumn<QString>("sentence");
        // The HTTP status is copied into the sentence as it stands, so 0 and -7 appear unchanged
        // rather than being replaced or hidden.
        QTest::addRow("http 404") << ClientError::http(404) << "Quillmere could not complete the request (HTTP 404).";
        QTest::addRow("http 0") << ClientError::http(0) << "Quillmere could not complete the request (HTTP 0).";
        QTest::addRow("http negative") << ClientError::http(-7) << "Quillmere could not complete the request (HTTP -7).";
        // The keyring status stays out of the sentence: -25300 and 0 give the same words.
        QTest::addRow("keychain -25300") << ClientError::keychain(-25300) << "The sign-in token could not be accessed in the keyring.";
        QTest::addRow("keychain 0") << ClientError::keychain(0) << "The sign-in token could not be accessed in the keyring.";
    }
    void payloadCases()
    {
        QFETCH(ClientError, error);
        QFETCH(QString, sentence);
        QCOMPARE(QString::fromStdString(error.description()), sentence);
    }

    void apiErrorBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addRow("message and code") << QByteArray(R"({"error":{"message":"Insufficient credit","code":"balance"}})") << true;
        QTest::addRow("extra keys ignored") << QByteArray(R"({"error":{"message":"x","extra":1},"request":"y"})") << true;
        // A null type, code or param counts as absent, while a value of the wrong type, such as
        // the number 402 for code below, fails the whole body.
        QTest::addRow("null optionals") << QByteArray(R"({"error":{"message":"x","type":null,"code":null,"param":null}})") << true;
        QTest::addRow("no wrapper") << QByteArray(R"({"message":"x"})") << false;
        QTest::addRow("no message") << QByteArray(R"({"error":{"code":"x"}})") << false;
        QTest::addRow("null error") << QByteArray(R"({"error":null})") << false;
        QTest::addRow("numeric code") << QByteArray(R"({"error":{"message":"x","code":402}})") << false;
        QTest::addRow("numeric message") << QByteArray(R"({"error":{"message":1}})") << false;
        QTest::addRow("not json") << QByteArray("Bad Gateway") << false;
        QTest::addRow("string error") << QByteArray(R"({"error":"x"})") << false;
    }
    void apiErrorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        const auto error = APIError::decode(body.toStdString());
        QCOMPARE(error.ok(), valid);
        // Text that is not JSON, such as "Bad Gateway", must end in the same error type as JSON of
        // the wrong shape, so callers have one failure to handle.
        if (!valid)
            QVERIFY(error.error().is<DecodingError>());
    }

    void apiErrorValues()
    {
        const auto error = APIError::decode(R"({"error":{"message":"Insufficient credit","code":"balance"}})");
        QVERIFY(error);
        // The aggregate's order is message, type, code, param, so "balance" stands third and the
        // two absent members are nullopt. The QVERIFY above leaves the slot on failure, so a
        // failed result is not dereferenced here.
        QVERIFY(*error == (APIError{"Insufficient credit", std::nullopt, "balance", std::nullopt}));
        QCOMPARE(Error(*error).description(), std::string("Insufficient credit"));
        QVERIFY(!(*error == (APIError{"Insufficient credit", std::nullopt, "other", std::nullopt})));
        // Unlike decode, fromJson takes the inner object, without the "error" wrapper around it.
        const auto bare = APIError::fromJson(*parseJson(R"({"message":"m","type":"t","param":"p"})"));
        QVERIFY(bare);
        QVERIFY(*bare == (APIError{"m", "t", std::nullopt, "p"}));
    }
};

// Q_OBJECT sits in a .cpp file, so the generated .moc must be included after the class for the
// test to link.
QTEST_GUILESS_MAIN(TestServiceErrors)
#include "tst_ServiceErrors.moc"
