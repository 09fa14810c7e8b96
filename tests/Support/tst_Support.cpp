/*
 * Checks the support library by its results: JSON text written and read back, typed reads, UTF-8
 * checks and repairs, digests and UUIDs. Slots with a partner ending in _data run once per row of
 * its table, and QFETCH picks the columns up by name, so the names in both halves have to match.
 * No test leaves state for another, so rows and slots can be added or moved freely. Failures are
 * expected as results that test false, not as exceptions.
 */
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
    // The keys go in as z, a, m, an order that is neither sorted nor reversed, so the first two
    // comparisons can pass only if insertion order is kept. With no options given, slashes are
    // escaped and keys stay as written. The double 1.0 comes out as 1, without a fraction.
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

    // Whole doubles up to the 64-bit integer range come back through the integer readers.
    void wholeDoublesAreWrittenAsIntegers_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QByteArray>("written");
        QTest::addRow("one") << 1.0 << QByteArray("1");
        QTest::addRow("2^53") << 9007199254740992.0 << QByteArray("9007199254740992");
        QTest::addRow("1e16") << 1e16 << QByteArray("10000000000000000");
        // The lower end of the range is inclusive: -2^63 is itself the smallest 64-bit integer, so
        // it still gets written as digits.
        QTest::addRow("-2^63") << -9223372036854775808.0 << QByteArray("-9223372036854775808");
        // Doubles just under 2^63 lie 1024 apart, so this is 2^63 - 1024, the last one that fits a
        // signed 64-bit integer.
        QTest::addRow("largest below 2^63") << 9223372036854774784.0 << QByteArray("9223372036854774784");
        // The upper end is exclusive: 2^63 is one more than the largest signed 64-bit integer, so
        // it keeps the exponent form.
        QTest::addRow("2^63 stays a double") << 9223372036854775808.0 << QByteArray("9.223372036854776e+18");
        QTest::addRow("1e300 stays a double") << 1e300 << QByteArray("1e+300");
        QTest::addRow("fraction") << 0.5 << QByteArray("0.5");
    }
    void wholeDoublesAreWrittenAsIntegers()
    {
        QFETCH(double, number);
        QFETCH(QByteArray, written);
        // The number is wrapped in an array, so the expected text is the row's digits between
        // brackets, such as [0.5].
        const Json value = Json::array({number});
        const auto text = encodeJson(value);
        QVERIFY(text);
        QCOMPARE(QByteArray::fromStdString(*text), "[" + written + "]");
        // The size computed without keeping the text must agree with the real encoding to the
        // byte; for [1] both are 3.
        QCOMPARE(*encodedJsonSize(value), text->size());
        const auto back = parseJson(*text);
        QVERIFY(back);
        QCOMPARE((*back)[0].get<double>(), number);
        // Fractions and values outside the range have no integer to read. The bound is on the
        // magnitude and strict, so the row for -2^63 is compared as a double alone.
        if (std::trunc(number) == number && std::fabs(number) < 9223372036854775808.0)
            QCOMPARE(double(*readInt64((*back)[0], "n")), number);
    }

    void encodeRefusesNonFiniteNumbers_data()
    {
        // The sorted column sends one row through the other key order, so that the refusal is
        // checked for both ways of writing members.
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
        // The bad number sits in an object inside an array inside an object, so the failure has to
        // travel up through each level and void the whole text.
        Json value = {{"list", Json::array({1, Json::object({{"t", number}})})}};
        QVERIFY(!encodeJson(value, JsonSlashes::escaped, sorted ? JsonKeys::sorted : JsonKeys::asWritten));
    }

    // The byte FF occurs nowhere in valid UTF-8. The encoder has to fail on it, not replace it or
    // pass it through.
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
        // The grammar allows this number, but the largest double is about 1.8e308, so it would
        // turn into infinity, which the encoder refuses as well.
        QTest::addRow("number beyond a double") << QByteArray("[1e400]") << false;
        QTest::addRow("repeated key") << QByteArray(R"({"a":1,"a":1})") << false;
        QTest::addRow("repeated key, nested") << QByteArray(R"({"x":[{"b":1,"a":2,"b":3}]})") << false;
        // Keys have to be unique within one object only. Here a appears in two siblings and in an
        // object nested in a third.
        QTest::addRow("same key in sibling objects") << QByteArray(R"([{"a":1},{"a":2},{"x":{"a":3}}])") << true;
        // Holds an open object with members k0 to k39 and a trailing comma; each row below adds a
        // last member and the closing brace.
        QByteArray wide = "{";
        for (int i = 0; i < 40; ++i)
            wide += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        QTest::addRow("40 distinct keys") << QByteArray(wide + R"("k40":0})") << true;
        QTest::addRow("a repeat past the first 16 keys") << QByteArray(wide + R"("k3":0})") << false;
        // Here the repeated key is k39, the member right before the repeat, while the row above
        // repeats k3, the fourth member. Together they look at both ends of the keys already seen.
        QTest::addRow("a repeat among the first keys of a wide object") << QByteArray(wide + R"("k39":0})") << false;
        // The same shape with k0 to k999. The repeats below are of keys near the start and in the
        // middle, so a lookup that covers just the latest keys would miss them.
        QByteArray wider = "{";
        for (int i = 0; i < 1000; ++i)
            wider += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        QTest::addRow("1000 distinct keys") << QByteArray(wider + R"("k1000":0})") << true;
        QTest::addRow("a repeat of an early key after 1000") << QByteArray(wider + R"("k1":0})") << false;
        QTest::addRow("a repeat of the middle key after 1000") << QByteArray(wider + R"("k500":0})") << false;
        // Twenty members s0 to s19, placed after the wide object in the same array. The key k1
        // also stands in the wide object, so the valid row passes only if those keys are
        // forgotten; s19 is a true repeat within the small one.
        QByteArray small = "{";
        for (int i = 0; i < 20; ++i)
            small += "\"s" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        // Nothing of a wide object's keys may stay with the next object at the same depth.
        QTest::addRow("a small object after a wide one") << "[" + wider + R"("k1000":0},)" + small + R"("k1":0}])" << true;
        QTest::addRow("a repeat in a small object after a wide one")
            << "[" + wider + R"("k1000":0},)" + small + R"("s19":0}])" << false;
        // The two rows pin the depth limit: 512 open arrays parse and one more is refused.
        QTest::addRow("nested 512 deep") << QByteArray(512, '[') + QByteArray(512, ']') << true;
        QTest::addRow("nested 513 deep") << QByteArray(513, '[') + QByteArray(513, ']') << false;
        // Far past the limit, the parser must give up early; one that went on recursing could run
        // out of stack here.
        QTest::addRow("200000 deep") << QByteArray(200000, '[') + QByteArray(200000, ']') << false;
    }
    void parseIsStrict()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(parseJson(text.toStdString()).ok(), valid);
    }

    // Members keep their order and values however wide the object, nested values included.
    void parseKeepsWideObjectsAsWritten()
    {
        // Builds the text by hand without blanks, the form the encoder writes, so the final
        // comparison can be byte for byte and covers keys, order and values at once.
        std::string text = "{";
        for (int i = 0; i < 3000; ++i) {
            const std::string index = std::to_string(i);
            text += "\"a long member name, past any short-string buffer " + index + "\":";
            // The value kinds rotate by index: 0 gives {"inner":[0,"0"]}, 1 gives "1" as a string
            // and 2 gives the bare number 2.
            text += i % 3 == 0 ? "{\"inner\":[" + index + ",\"" + index + "\"]}" : i % 3 == 1 ? "\"" + index + "\"" : index;
            text += ',';
        }
        // Overwrites the comma after the last member, so the loop needs no special case for it.
        text.back() = '}';
        const auto value = parseJson(text);
        QVERIFY(value.ok());
        QCOMPARE(value->size(), std::size_t(3000));
        QCOMPARE(*encodeJson(*value, JsonSlashes::plain), text);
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
        // This is 2^64 - 1, the largest unsigned 64-bit value, so it must be read without a detour
        // through a double, which would round it.
        QTest::addRow("max unsigned") << QByteArray("18446744073709551615") << "uint64" << true;
        // This is 2^63, one past the largest signed value: it has to fail, not wrap to a negative
        // number.
        QTest::addRow("too large signed") << QByteArray("9223372036854775808") << "int64" << false;
        QTest::addRow("string as int") << QByteArray("\"1\"") << "int64" << false;
        QTest::addRow("bool as string") << QByteArray("true") << "string" << false;
    }
    void typedReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, kind);
        QFETCH(bool, valid);
        // The result is dereferenced unchecked, so each text in the table must be valid JSON; what
        // a row tests is the typed read after it.
        const Json value = *parseJson(text.toStdString());
        bool ok = false;
        // Any kind other than int64 and uint64 falls through to the string read, so a misspelt
        // kind in a row would go unnoticed here.
        if (kind == "int64")
            ok = readInt64(value, "v").ok();
        else if (kind == "uint64")
            ok = readUInt64(value, "v").ok();
        else
            ok = readString(value, "v").ok();
        QCOMPARE(ok, valid);
    }

    // Null and a missing member count alike: the required read fails on both. The optional read
    // succeeds with an empty optional for null, yet still fails for a value of the wrong kind, so
    // a 3 is not mistaken for absence.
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
        // C0 AF would spell the slash, 2F, in two bytes. Accepting longer spellings would let one
        // character have several encodings.
        QTest::addRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        // ED A0 80 would decode to U+D800, a surrogate half, which UTF-8 does not allow.
        QTest::addRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        // F4 90 80 80 would decode to U+110000, one past the last code point.
        QTest::addRow("above max") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::addRow("truncated") << QByteArray("\xe2\x82") << false;
        QTest::addRow("lone continuation") << QByteArray("\x80") << false;
    }
    void utf8Validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(utf8::isValid(bytes.toStdString()), valid);
        // Decoding must accept exactly what the validity check accepts, so both are held to the
        // same column.
        QCOMPARE(utf8::decode(bytes.toStdString()).has_value(), valid);
    }

    // The limit counts bytes. The text is 61 C3 A9 7A: a limit of 2 falls inside the é and backs
    // up to 1 byte, 3 ends right after it, and 10 exceeds the length and gives the whole text.
    void utf8PrefixStopsOnBoundary()
    {
        const std::string text = "a\xc3\xa9z"; // a é z
        QCOMPARE(std::string(utf8::prefix(text, 2)), std::string("a"));
        QCOMPARE(std::string(utf8::prefix(text, 3)), std::string("a\xc3\xa9"));
        QCOMPARE(std::string(utf8::prefix(text, 10)), text);
    }

    // One replacement character stands for each longest run that could still have begun a valid
    // sequence. E2 82 is such a run and gives one; in E0 80 AF the 80 may not follow E0, so all
    // three bytes are replaced separately.
    void utf8Repair_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("repaired");
        const QByteArray r = "\xef\xbf\xbd"; // U+FFFD
        QTest::addRow("valid text is unchanged") << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80") << QByteArray("a\xc3\xa9\xf0\x9f\x98\x80");
        QTest::addRow("cut at the end") << QByteArray("aa\xe2\x82") << "aa" + r;
        // The literal is split because b is a hex digit and would otherwise be read as part of the
        // escape before it.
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
        // Whatever the input, the repaired text has to pass the validity check itself.
        QVERIFY(utf8::isValid(out));
    }

    // The hex form is checked against known digests, the empty input included. The raw form must
    // start with the byte BA, the first two hex digits, which fixes the byte order.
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
        // The space alone would be blank, but an invalid byte makes the text count as not blank.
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
        // The zero-width space is not white space here either, so trimming stops at it and removes
        // just the plain space behind it.
        QTest::addRow("multi-byte text kept whole") << QByteArray(" \xc3\xa9\xe2\x80\x8b ")
                                                    << QByteArray("\xc3\xa9\xe2\x80\x8b");
        QTest::addRow("nothing to trim") << QByteArray("a") << QByteArray("a");
    }
    void trimmedText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, trimmed);
        // The copy into a std::string is made while the temporary from toStdString is still alive,
        // so a result that pointed into it would be read in time.
        QCOMPARE(QByteArray::fromStdString(std::string(utf8::trimmed(text.toStdString()))), trimmed);
    }

    // The limit counts characters as a reader sees them: e with a combining accent is one, so a
    // limit of 2 gives e, the accent and x, which is 4 bytes. A limit of 0 gives an empty text.
    void characterPrefixKeepsWholeCharacters()
    {
        QCOMPARE(std::string(utf8::characterPrefix("e\xcc\x81xyz", 2)), std::string("e\xcc\x81x"));
        QCOMPARE(std::string(utf8::characterPrefix("ab", 2)), std::string("ab"));
        QCOMPARE(std::string(utf8::characterPrefix("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1)),
                 std::string("\xf0\x9f\x98\x80"));
        QCOMPARE(std::string(utf8::characterPrefix("abc", 0)), std::string());
    }

    // Normalization joins e and U+0301 into the single code point U+00E9. Counting does not need
    // that step: e, accent, x are three code points but two characters.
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
        // Text is written in upper case whatever case was parsed, so the lower-case row comes back
        // changed.
        if (anyCase)
            QCOMPARE(QString::fromStdString(Uuid::parse(text.toStdString())->toString()), text.toUpper());
    }

    void randomUuidIsVersion4()
    {
        const Uuid a = Uuid::random();
        QVERIFY(a != Uuid::random());
        // After eight digits, a dash, four digits and another dash, index 14 is the first digit of
        // the third group, which holds the version.
        QCOMPARE(a.toString()[14], '4');
        QVERIFY(Uuid::parseUpperCase(a.toString()));
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestSupport)
#include "tst_Support.moc"
