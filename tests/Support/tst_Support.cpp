#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Sha256.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace qm;

class TestSupport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodeKeepsOrderAndEscapesSlashes()
    {
        Json value = Json::object();
        value["z"] = "a/b";
        value["a"] = 1.0;
        value["m"] = 0.7;
        QCOMPARE(*encodeJson(value), std::string(R"({"z":"a\/b","a":1,"m":0.7})"));
        QCOMPARE(*encodeJson(value, JsonSlashes::plain), std::string(R"({"z":"a/b","a":1,"m":0.7})"));
        QCOMPARE(*encodeJson(value, JsonSlashes::plain, JsonKeys::sorted), std::string(R"({"a":1,"m":0.7,"z":"a/b"})"));
    }

    void encodeRefusesNonFiniteNumbers_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<bool>("sorted");
        QTest::addRow("nan") << std::nan("") << false;
        QTest::addRow("inf") << std::numeric_limits<double>::infinity() << false;
        QTest::addRow("-inf sorted") << -std::numeric_limits<double>::infinity() << true;
    }
    void encodeRefusesNonFiniteNumbers()
    {
        QFETCH(double, number);
        QFETCH(bool, sorted);
        Json value = {{"list", Json::array({1, Json::object({{"t", number}})})}};
        QVERIFY(!encodeJson(value, JsonSlashes::escaped, sorted ? JsonKeys::sorted : JsonKeys::asWritten));
    }

    void encodeRefusesInvalidUtf8() { QVERIFY(!encodeJson(Json("\xff"))); }

    void parseIsStrict_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("object") << QByteArray(R"({"a":[1,2]})") << true;
        QTest::addRow("trailing bytes") << QByteArray(R"({"a":1} x)") << false;
        QTest::addRow("bad utf8 in string") << QByteArray("\"\xc0\xaf\"") << false;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("nan literal") << QByteArray("NaN") << false;
    }
    void parseIsStrict()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(parseJson(text.toStdString()).ok(), valid);
    }

    void typedReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("valid");
        QTest::addRow("int") << QByteArray("12") << "int64" << true;
        QTest::addRow("whole float as int") << QByteArray("12.0") << "int64" << true;
        QTest::addRow("fraction as int") << QByteArray("1.5") << "int64" << false;
        QTest::addRow("negative as unsigned") << QByteArray("-1") << "uint64" << false;
        QTest::addRow("max unsigned") << QByteArray("18446744073709551615") << "uint64" << true;
        QTest::addRow("too large signed") << QByteArray("9223372036854775808") << "int64" << false;
        QTest::addRow("string as int") << QByteArray("\"1\"") << "int64" << false;
        QTest::addRow("bool as string") << QByteArray("true") << "string" << false;
    }
    void typedReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, kind);
        QFETCH(bool, valid);
        const Json value = *parseJson(text.toStdString());
        bool ok = false;
        if (kind == "int64")
            ok = readInt64(value, "v").ok();
        else if (kind == "uint64")
            ok = readUInt64(value, "v").ok();
        else
            ok = readString(value, "v").ok();
        QCOMPARE(ok, valid);
    }

    void objectReaderAbsentAndNull()
    {
        const Json value = *parseJson(R"({"a":null,"b":"x","c":3})");
        auto reader = *JsonObjectReader::from(value);
        QVERIFY(!reader.string("a"));
        QVERIFY(!reader.string("missing"));
        QCOMPARE(*reader.optionalString("a"), std::optional<std::string>());
        QCOMPARE(*reader.optionalString("b"), std::optional<std::string>("x"));
        QVERIFY(!reader.optionalString("c"));
        QVERIFY(!JsonObjectReader::from(Json::array()));
    }

    void utf8Validation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addRow("ascii") << QByteArray("hello") << true;
        QTest::addRow("two byte") << QByteArray("\xc3\xa9") << true;
        QTest::addRow("four byte") << QByteArray("\xf0\x9f\x98\x80") << true;
        QTest::addRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::addRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::addRow("above max") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::addRow("truncated") << QByteArray("\xe2\x82") << false;
        QTest::addRow("lone continuation") << QByteArray("\x80") << false;
    }
    void utf8Validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(utf8::isValid(bytes.toStdString()), valid);
        QCOMPARE(utf8::decode(bytes.toStdString()).has_value(), valid);
    }

    void utf8PrefixStopsOnBoundary()
    {
        const std::string text = "a\xc3\xa9z"; // a é z
        QCOMPARE(std::string(utf8::prefix(text, 2)), std::string("a"));
        QCOMPARE(std::string(utf8::prefix(text, 3)), std::string("a\xc3\xa9"));
        QCOMPARE(std::string(utf8::prefix(text, 10)), text);
    }

    void utf8Repair_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("repaired");
        const QByteArray r = "\xef\xbf\xbd"; // U+FFFD
        QTest::addRow("valid text is unchanged") << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80") << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80");
        QTest::addRow("cut at the end") << QByteArray("aa\xe2\x82") << "aa" + r;
        QTest::addRow("cut at the start: one per continuation byte") << QByteArray("\x82\xac" "bb") << r + r + "bb";
        QTest::addRow("overlong slash: two subparts") << QByteArray("\xc0\xaf") << r + r;
        QTest::addRow("overlong three-byte") << QByteArray("\xe0\x80\xaf") << r + r + r;
        QTest::addRow("overlong four-byte") << QByteArray("\xf0\x80\x80\xaf") << r + r + r + r;
        QTest::addRow("surrogate: ED then two continuations") << QByteArray("\xed\xa0\x80") << r + r + r;
        QTest::addRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << r + r + r + r;
        QTest::addRow("four-byte lead cut after two") << QByteArray("\xf0\x9f\x98" "x") << r + "x";
        QTest::addRow("invalid lead bytes") << QByteArray("\xff\xfe") << r + r;
        QTest::addRow("lead followed by ASCII") << QByteArray("\xc3" "a") << r + "a";
    }
    void utf8Repair()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, repaired);
        const std::string out = utf8::repaired(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(out), repaired);
        QVERIFY(utf8::isValid(out));
    }

    void sha256Digests()
    {
        QCOMPARE(sha256Hex(""), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(sha256Hex("abc"), std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha256("abc")[0], std::uint8_t(0xba));
    }

    void blankText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("blank");
        QTest::addRow("empty") << QByteArray() << true;
        QTest::addRow("spaces and line breaks") << QByteArray(" \t\r\n\v\f") << true;
        QTest::addRow("no-break and ideographic spaces") << QByteArray("\xc2\xa0\xe3\x80\x80") << true;
        QTest::addRow("line and paragraph separators") << QByteArray("\xe2\x80\xa8\xe2\x80\xa9") << true;
        QTest::addRow("next line") << QByteArray("\xc2\x85") << true;
        QTest::addRow("zero-width space is not white space") << QByteArray("\xe2\x80\x8b") << false;
        QTest::addRow("text between spaces") << QByteArray("  a  ") << false;
        QTest::addRow("invalid utf8") << QByteArray(" \xff") << false;
    }
    void blankText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, blank);
        QCOMPARE(utf8::isBlank(text.toStdString()), blank);
    }

    void trimmedText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("trimmed");
        QTest::addRow("empty") << QByteArray() << QByteArray();
        QTest::addRow("only blanks") << QByteArray(" \t\xe3\x80\x80\n") << QByteArray();
        QTest::addRow("both ends") << QByteArray("\xc2\xa0 a b \xe2\x80\xa8\r\n") << QByteArray("a b");
        QTest::addRow("multi-byte text kept whole") << QByteArray(" \xc3\xa9\xe2\x80\x8b ")
                                                    << QByteArray("\xc3\xa9\xe2\x80\x8b");
        QTest::addRow("nothing to trim") << QByteArray("a") << QByteArray("a");
    }
    void trimmedText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, trimmed);
        QCOMPARE(QByteArray::fromStdString(std::string(utf8::trimmed(text.toStdString()))), trimmed);
    }

    void characterPrefixKeepsWholeCharacters()
    {
        QCOMPARE(std::string(utf8::characterPrefix("e\xcc\x81xyz", 2)), std::string("e\xcc\x81x"));
        QCOMPARE(std::string(utf8::characterPrefix("ab", 2)), std::string("ab"));
        QCOMPARE(std::string(utf8::characterPrefix("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1)),
                 std::string("\xf0\x9f\x98\x80"));
        QCOMPARE(std::string(utf8::characterPrefix("abc", 0)), std::string());
    }

    void normalizationAndCharacters()
    {
        QCOMPARE(utf8::nfc("e\xcc\x81"), std::string("\xc3\xa9"));
        QCOMPARE(utf8::characterCount("e\xcc\x81x"), std::size_t(2));
    }

    void uuidText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anyCase");
        QTest::addColumn<bool>("upperOnly");
        QTest::addRow("upper") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" << true << true;
        QTest::addRow("lower") << "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" << true << false;
        QTest::addRow("braces") << "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}" << false << false;
        QTest::addRow("no dashes") << "E621E1F8C36C495A93FC0C247A3E6E5F" << false << false;
        QTest::addRow("bad digit") << "G621E1F8-C36C-495A-93FC-0C247A3E6E5F" << false << false;
    }
    void uuidText()
    {
        QFETCH(QString, text);
        QFETCH(bool, anyCase);
        QFETCH(bool, upperOnly);
        QCOMPARE(Uuid::parse(text.toStdString()).has_value(), anyCase);
        QCOMPARE(Uuid::parseUpperCase(text.toStdString()).has_value(), upperOnly);
        if (anyCase)
            QCOMPARE(QString::fromStdString(Uuid::parse(text.toStdString())->toString()), text.toUpper());
    }

    void randomUuidIsVersion4()
    {
        const Uuid a = Uuid::random();
        QVERIFY(a != Uuid::random());
        QCOMPARE(a.toString()[14], '4');
        QVERIFY(Uuid::parseUpperCase(a.toString()));
    }
};

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_Support.moc"
