/*
 * Pins the rules by which a tool call from the model is turned into a typed operation or refused.
 * The helpers build a call and reduce the result to one word: "ok", "invalid" for a broken rule,
 * or "decoding" for arguments that could not be read. The tables also fix the order of the checks:
 * size first, then reading the JSON, then the tool's name and its own rules. Later tests look at
 * the operation that was built, at the properties derived from it and at the error's wording.
 */
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include <QtTest>

using namespace qm;

namespace {

// A JSON object text {"<key>":"<filler>"} of exactly `totalBytes` bytes.
QByteArray objectOfSize(const QByteArray& key, qsizetype totalBytes)
{
    // The filler makes up whatever the wrapping leaves. For "path" the head has 9 bytes and the
    // tail 2, so a total of 65536 needs 65525 filler bytes. `totalBytes` must be at least the size
    // of the wrapping.
    const QByteArray head = "{\"" + key + "\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(totalBytes - head.size() - tail.size(), 'a') + tail;
}

// A JSON object text {"<key>":"aaa..."} whose string value has `valueBytes` bytes.
QByteArray objectWithValue(const QByteArray& key, qsizetype valueBytes)
{
    // Here the size counts the value alone: a "query" value of 8192 bytes makes a text of 8204.
    // That is far below the limit on the whole arguments text, so the limit of the field is what
    // decides.
    return "{\"" + key + "\":\"" + QByteArray(valueBytes, 'a') + "\"}";
}

QByteArray repeated(const char* piece, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The default id and type are valid, so a test that passes only a name and arguments cannot be
// refused for its envelope. The type is set after construction because the constructor call takes
// only id, name and arguments.
Result<ToolOperation> parse(const QByteArray& name, const QByteArray& arguments, std::string id = "call_1",
                            std::string type = "function")
{
    ToolCall call(std::move(id), name.toStdString(), arguments.toStdString());
    call.type = std::move(type);
    return ToolOperation::parse(call);
}

// Keeps the two kinds of refusal apart, since many rows test which one comes first. The last two
// fallback words match no row, so an unexpected error fails the comparison and shows up in its
// output.
QString outcomeOf(const Result<ToolOperation>& result)
{
    if (result)
        return "ok";
    if (const auto* harness = result.error().as<HarnessError>())
        return harness->code == HarnessError::Code::invalidArguments ? "invalid" : "other harness error";
    if (result.error().is<DecodingError>())
        return "decoding";
    return "unexpected error";
}

} // namespace

class TestToolOperation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callEnvelope_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("idBytes");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("function") << QByteArray("function") << 6 << "ok";
        // The type is compared with case, so only the exact word "function" passes.
        QTest::addRow("capitalised type") << QByteArray("Function") << 6 << "invalid";
        QTest::addRow("custom type") << QByteArray("custom") << 6 << "invalid";
        QTest::addRow("empty id") << QByteArray("function") << 0 << "invalid";
        QTest::addRow("1-byte id") << QByteArray("function") << 1 << "ok";
        // The id must have 1 to 200 bytes, both ends included; the rows stand on each side of both
        // limits.
        QTest::addRow("200-byte id") << QByteArray("function") << 200 << "ok";
        QTest::addRow("201-byte id") << QByteArray("function") << 201 << "invalid";
    }
    void callEnvelope()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, idBytes);
        QFETCH(QString, outcome);
        QCOMPARE(outcomeOf(parse("read_file", R"({"path":"a"})", std::string(idBytes, 'x'), type.toStdString())),
                 outcome);
    }

    void argumentsSizeIsCheckedBeforeJson()
    {
        // 65536 bytes is the largest arguments text accepted. The path inside it has 65525 bytes
        // and still passes, so parsing sets no smaller limit on paths.
        QCOMPARE(outcomeOf(parse("read_file", objectOfSize("path", 65'536))), QString("ok"));
        QCOMPARE(outcomeOf(parse("read_file", objectOfSize("path", 65'537))), QString("invalid"));
        // Not JSON at all, but too large: refused as invalid, not as a decoding failure.
        QCOMPARE(outcomeOf(parse("read_file", QByteArray(65'537, 'x'))), QString("invalid"));
        // The same junk, one byte shorter, gets past the size check and reaches the JSON reader,
        // so the outcome changes to "decoding".
        QCOMPARE(outcomeOf(parse("read_file", QByteArray(65'536, 'x'))), QString("decoding"));
    }

    void argumentRules_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("outcome");

        // Presence, null and emptiness of paths.
        QTest::addRow("read_file {}") << QByteArray("read_file") << QByteArray("{}") << "invalid";
        // A null for a required member counts as missing. That breaks a rule, so it is "invalid",
        // while a path of the wrong type is a reading failure.
        QTest::addRow("read_file null path") << QByteArray("read_file") << QByteArray(R"({"path":null})") << "invalid";
        QTest::addRow("read_file empty path") << QByteArray("read_file") << QByteArray(R"({"path":""})") << "invalid";
        // An empty path is allowed for listing and searching but not for reading or editing, which
        // need a file to act on. It must still be given: null is refused.
        QTest::addRow("list_directory empty path") << QByteArray("list_directory") << QByteArray(R"({"path":""})") << "ok";
        QTest::addRow("list_directory null path") << QByteArray("list_directory") << QByteArray(R"({"path":null})") << "invalid";
        QTest::addRow("read_file null offset") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":null})") << "ok";

        // Offset and limit bounds, for every tool.
        QTest::addRow("offset -1") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":-1})") << "invalid";
        // Offsets run from 0 to 10000000, both included.
        QTest::addRow("offset 0") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":0})") << "ok";
        QTest::addRow("offset 10000000") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":10000000})") << "ok";
        QTest::addRow("offset 10000001") << QByteArray("search") << QByteArray(R"({"path":"a","query":"q","offset":10000001})") << "invalid";
        QTest::addRow("limit 0") << QByteArray("list_directory") << QByteArray(R"({"path":"a","limit":0})") << "invalid";
        QTest::addRow("limit 1") << QByteArray("list_directory") << QByteArray(R"({"path":"a","limit":1})") << "ok";
        // The upper limit depends on the tool: 32768 for read_file, and 1000 for list_directory
        // and search. The lower limit is 1.
        QTest::addRow("read_file limit 32768") << QByteArray("read_file") << QByteArray(R"({"path":"a","limit":32768})") << "ok";
        QTest::addRow("read_file limit 32769") << QByteArray("read_file") << QByteArray(R"({"path":"a","limit":32769})") << "invalid";
        QTest::addRow("list_directory limit 1000") << QByteArray("list_directory") << QByteArray(R"({"path":"a","limit":1000})") << "ok";
        QTest::addRow("list_directory limit 1001") << QByteArray("list_directory") << QByteArray(R"({"path":"a","limit":1001})") << "invalid";
        QTest::addRow("search limit 1000") << QByteArray("search") << QByteArray(R"({"path":"a","query":"q","limit":1000})") << "ok";
        QTest::addRow("search limit 1001") << QByteArray("search") << QByteArray(R"({"path":"a","query":"q","limit":1001})") << "invalid";
        // What counts is whether the number is whole, not how it is written: 5.0 is taken as 5,
        // while 5.5 fails in the reader.
        QTest::addRow("whole float offset") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":5.0})") << "ok";
        // One value could be shown to the user and another run: a repeated key refuses the call.
        QTest::addRow("repeated path") << QByteArray("read_file") << QByteArray(R"({"path":"a","path":"b"})") << "decoding";
        QTest::addRow("fractional offset") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":5.5})") << "decoding";
        // 1e30 is whole but far beyond a 64-bit integer, whose largest signed value is about
        // 9.2e18. It fails while being read, before the limit rule could see it.
        QTest::addRow("huge limit") << QByteArray("read_file") << QByteArray(R"({"path":"a","limit":1e30})") << "decoding";

        // Unknown and disallowed members.
        QTest::addRow("unknown member") << QByteArray("read_file") << QByteArray(R"({"path":"a","mode":"x"})") << "invalid";
        // An unknown name is refused even when its value is null; the leniency towards null covers
        // only members the tool knows.
        QTest::addRow("unknown member null") << QByteArray("read_file") << QByteArray(R"({"path":"a","mode":null})") << "invalid";
        // The name offset is valid for other tools, but each tool accepts only its own members.
        QTest::addRow("offset for edit_file") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"","create":true,"offset":1})") << "invalid";
        // In a raw string the \/ reaches the JSON reader as written; it is JSON's escape for a
        // plain slash.
        QTest::addRow("cwd for web_fetch") << QByteArray("web_fetch") << QByteArray(R"({"url":"https:\/\/x","cwd":"/"})") << "invalid";
        QTest::addRow("limit for web_fetch") << QByteArray("web_fetch") << QByteArray(R"({"url":"https:\/\/x","limit":5})") << "invalid";

        // The reader's own errors come before any rule.
        QTest::addRow("offset as string") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":"5"})") << "decoding";
        // web_fetch takes no offset, yet a wrongly typed one gives "decoding" and not "invalid".
        // The known members are thus read with their types before the check of which ones this
        // tool allows.
        QTest::addRow("offset as string for web_fetch") << QByteArray("web_fetch") << QByteArray(R"({"url":"u","offset":"5"})") << "decoding";
        QTest::addRow("array arguments") << QByteArray("read_file") << QByteArray(R"(["path"])") << "decoding";
        QTest::addRow("not json") << QByteArray("read_file") << QByteArray("path=a") << "decoding";
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
        QTest::addRow("invalid utf8") << QByteArray("read_file") << QByteArray("{\"path\":\"\xc3\x28\"}") << "decoding";
        QTest::addRow("path as number") << QByteArray("read_file") << QByteArray(R"({"path":1})") << "decoding";
        QTest::addRow("unknown tool") << QByteArray("delete_file") << QByteArray(R"({"path":"a"})") << "invalid";
        // With unreadable arguments the unknown name is not reached: the JSON is read before the
        // tool is looked up.
        QTest::addRow("unknown tool, not json") << QByteArray("delete_file") << QByteArray("nope") << "decoding";
        QTest::addRow("tool name case") << QByteArray("Read_File") << QByteArray(R"({"path":"a"})") << "invalid";

        // search
        QTest::addRow("search empty path") << QByteArray("search") << QByteArray(R"({"path":"","query":"q"})") << "ok";
        QTest::addRow("search no query") << QByteArray("search") << QByteArray(R"({"path":""})") << "invalid";
        QTest::addRow("search empty query") << QByteArray("search") << QByteArray(R"({"path":"","query":""})") << "invalid";
        // The limit is in bytes, not characters: 512 letters of two bytes each make exactly 1024.
        // The next row adds one "x" and has 1025 bytes in only 513 characters.
        QTest::addRow("search query 1024 bytes") << QByteArray("search") << QByteArray(R"({"path":"","query":")" + repeated("\xc3\xa9", 512) + R"("})") << "ok";
        QTest::addRow("search query 1025 bytes") << QByteArray("search") << QByteArray(R"({"path":"","query":"x)" + repeated("\xc3\xa9", 512) + R"("})") << "invalid";

        // edit_file
        const QByteArray hash64 = QByteArray(64, 'f');
        // Changing an existing file needs the hash of the content it is expected to have; creating
        // one must come without a hash, as a row below shows.
        QTest::addRow("edit create false without hash") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":false})") << "invalid";
        QTest::addRow("edit create false with hash") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":false,"expected_hash":")" + hash64 + R"("})") << "ok";
        QTest::addRow("edit hash 63") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":false,"expected_hash":")" + QByteArray(63, 'f') + R"("})") << "invalid";
        QTest::addRow("edit hash 65") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":false,"expected_hash":")" + QByteArray(65, 'f') + R"("})") << "invalid";
        // The hash length is counted in visible characters, unlike the byte limits elsewhere. Each
        // piece is an "e" plus a combining accent, 3 bytes and 2 code points, so the value has 192
        // bytes but 64 characters.
        QTest::addRow("edit hash 64 accented characters") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":false,"expected_hash":")" + repeated("e\xcc\x81", 64) + R"("})") << "ok";
        QTest::addRow("edit create true with hash") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":true,"expected_hash":")" + hash64 + R"("})") << "invalid";
        // A null hash counts as absent, so it does not clash with create being true.
        QTest::addRow("edit create true null hash") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":true,"expected_hash":null})") << "ok";
        // There is no default for create: null counts as missing, and the call is refused rather
        // than guessing between creating and changing.
        QTest::addRow("edit create null") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x","create":null})") << "invalid";
        QTest::addRow("edit content missing") << QByteArray("edit_file") << QByteArray(R"({"path":"a","create":true})") << "invalid";
        // Empty content is a valid edit and makes an empty file, but the member itself must be
        // present, as the row above shows.
        QTest::addRow("edit content empty") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"","create":true})") << "ok";
        QTest::addRow("edit content with NUL") << QByteArray("edit_file") << QByteArray(R"({"path":"a","content":"x\u0000y","create":true})") << "invalid";
        QTest::addRow("edit empty path") << QByteArray("edit_file") << QByteArray(R"({"path":"","content":"x","create":true})") << "invalid";

        // run_shell
        QTest::addRow("shell ls in empty cwd") << QByteArray("run_shell") << QByteArray(R"({"command":"ls","cwd":""})") << "ok";
        QTest::addRow("shell empty command") << QByteArray("run_shell") << QByteArray(R"({"command":"","cwd":"/"})") << "invalid";
        QTest::addRow("shell NUL in command") << QByteArray("run_shell") << QByteArray(R"({"command":"ls\u0000","cwd":"/"})") << "invalid";
        QTest::addRow("shell NUL in cwd") << QByteArray("run_shell") << QByteArray(R"({"command":"ls","cwd":"/\u0000"})") << "invalid";
        QTest::addRow("shell without cwd") << QByteArray("run_shell") << QByteArray(R"({"command":"ls"})") << "invalid";

        // web_search
        QTest::addRow("web query blank") << QByteArray("web_search") << QByteArray(R"({"query":"  \n\t\r\n "})") << "invalid";
        // Blank covers Unicode white space too: U+3000 is the ideographic space and U+2028 the
        // line separator. A check for ASCII spaces alone would let this query through.
        QTest::addRow("web query ideographic space") << QByteArray("web_search") << QByteArray(R"({"query":"\u3000\u2028"})") << "invalid";
        QTest::addRow("web query empty") << QByteArray("web_search") << QByteArray(R"({"query":""})") << "invalid";
        // 8192 bytes is the largest web query and also the largest URL.
        QTest::addRow("web query 8192 bytes") << QByteArray("web_search") << objectWithValue("query", 8192) << "ok";
        QTest::addRow("web query 8193 bytes") << QByteArray("web_search") << objectWithValue("query", 8193) << "invalid";
        QTest::addRow("web query NUL") << QByteArray("web_search") << QByteArray(R"({"query":"a\u0000"})") << "invalid";

        // web_fetch
        QTest::addRow("fetch empty url") << QByteArray("web_fetch") << QByteArray(R"({"url":""})") << "invalid";
        // The value is just a run of "a", so at this stage a URL is held to its length and content
        // rules but needs no scheme.
        QTest::addRow("fetch url 8192 bytes") << QByteArray("web_fetch") << objectWithValue("url", 8192) << "ok";
        QTest::addRow("fetch url 8193 bytes") << QByteArray("web_fetch") << objectWithValue("url", 8193) << "invalid";
        QTest::addRow("fetch url NUL") << QByteArray("web_fetch") << QByteArray(R"({"url":"https:\/\/x/\u0000"})") << "invalid";
    }
    void argumentRules()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, outcome);
        // Only the kind of outcome is compared here; the values inside an accepted operation are
        // checked in builtOperations.
        QCOMPARE(outcomeOf(parse(tool, arguments)), outcome);
    }

    void builtOperations_data()
    {
        using Op = ToolOperation;
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<Op>("expected");
        // Leaving out the limit and giving a null offset yields the defaults: offset 0 and limit
        // 100.
        QTest::addRow("read defaults") << QByteArray("read_file") << QByteArray(R"({"path":"a","offset":null})")
                                       << Op{Op::ReadFile{"a", 0, 100}};
        // The members come in another order than the fields of the operation, so the values must
        // be matched by name: offset 3, limit 7.
        QTest::addRow("list paged") << QByteArray("list_directory") << QByteArray(R"({"limit":7,"path":"","offset":3})")
                                    << Op{Op::ListDirectory{"", 3, 7}};
        QTest::addRow("search") << QByteArray("search") << QByteArray(R"({"path":"src","query":"TODO"})")
                                << Op{Op::Search{"src", "TODO", 0, 100}};
        // The second field is the expected hash, which is empty when a file is created.
        QTest::addRow("create") << QByteArray("edit_file") << QByteArray(R"({"path":"n.txt","content":"hi","create":true})")
                                << Op{Op::EditFile{"n.txt", std::nullopt, "hi", true}};
        QTest::addRow("shell") << QByteArray("run_shell") << QByteArray(R"({"command":"ls -l","cwd":"/tmp"})")
                               << Op{Op::RunShell{"ls -l", "/tmp"}};
        // White space matters only for deciding whether a query is blank; an accepted query keeps
        // its spaces at both ends.
        QTest::addRow("search keeps spaces") << QByteArray("web_search") << QByteArray(R"({"query":"  weather "})")
                                             << Op{Op::WebSearch{"  weather "}};
        // The escaped slashes come out plain, so the operation holds the URL as it will be used.
        QTest::addRow("fetch") << QByteArray("web_fetch") << QByteArray(R"({"url":"https:\/\/example.org/a"})")
                               << Op{Op::WebFetch{"https://example.org/a"}};
    }
    void builtOperations()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(ToolOperation, expected);
        const auto operation = parse(tool, arguments);
        // Leaves the slot if the call was refused; the lines below dereference the result and rely
        // on this.
        QVERIFY(operation);
        QVERIFY(*operation == expected);
        // The name must lead back to the tool the call asked for. It is copied by pointer and
        // length, so no terminating NUL is needed.
        QCOMPARE(QByteArray(operation->name().data(), qsizetype(operation->name().size())), tool);
    }

    void derivedProperties_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("localRead");
        QTest::addColumn<bool>("mutation");
        QTest::addColumn<bool>("web");
        // In each row exactly one of the three flags is true, so an operation is a local read, a
        // mutation or a web access, without overlap.
        QTest::addRow("read_file") << QByteArray("read_file") << QByteArray(R"({"path":"r"})") << "r" << true << false << false;
        QTest::addRow("list_directory") << QByteArray("list_directory") << QByteArray(R"({"path":"l"})") << "l" << true << false << false;
        QTest::addRow("search") << QByteArray("search") << QByteArray(R"({"path":"s","query":"q"})") << "s" << true << false << false;
        QTest::addRow("edit_file") << QByteArray("edit_file") << QByteArray(R"({"path":"e","content":"","create":true})") << "e" << false << true << false;
        // The target of a shell call is its working directory, not the command. The call counts as
        // a mutation whatever the command does, as the parser does not judge commands.
        QTest::addRow("run_shell") << QByteArray("run_shell") << QByteArray(R"({"command":"c","cwd":"/w"})") << "/w" << false << true << false;
        // With no path to name, the web tools use the query or the URL as their target.
        QTest::addRow("web_search") << QByteArray("web_search") << QByteArray(R"({"query":"q"})") << "q" << false << false << true;
        QTest::addRow("web_fetch") << QByteArray("web_fetch") << QByteArray(R"({"url":"u"})") << "u" << false << false << true;
    }
    void derivedProperties()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, target);
        QFETCH(bool, localRead);
        QFETCH(bool, mutation);
        QFETCH(bool, web);
        const auto operation = parse(tool, arguments);
        QVERIFY(operation);
        QCOMPARE(QString::fromStdString(operation->target()), target);
        QCOMPARE(operation->isLocalRead(), localRead);
        QCOMPARE(operation->isMutation(), mutation);
        QCOMPARE(operation->isWeb(), web);
    }

    void rejectUnknownFieldsLooksOnlyAtNames()
    {
        // The id is a number and two allowed names are missing, yet this passes: neither the type
        // of a value nor a missing member matters to this function.
        QVERIFY(rejectUnknownFields(*parseJson(R"({"id":1})"), {"id", "type", "function"}));
        QVERIFY(rejectUnknownFields(*parseJson(R"({})"), {"id"}));
        const auto extra = rejectUnknownFields(*parseJson(R"({"id":1,"extra":2})"), {"id", "type", "function"});
        QVERIFY(!extra);
        // as() gives a pointer that is null for another error type, so it is tested before the
        // next line reads the code through it.
        QVERIFY(extra.error().as<HarnessError>());
        QVERIFY(extra.error().as<HarnessError>()->code == HarnessError::Code::invalidArguments);
        // An array has no member names to compare, so this is a reading failure and not a broken
        // rule.
        const auto notObject = rejectUnknownFields(*parseJson(R"([1])"), {"id"});
        QVERIFY(!notObject);
        QVERIFY(notObject.error().is<DecodingError>());
    }

    void refusalShowsOnlyTheHarnessSentence()
    {
        // The call fails because of its empty path, but the description stays general and names
        // neither the member nor the rule. A more detailed sentence would break this test.
        const auto result = parse("read_file", R"({"path":""})");
        QVERIFY(!result);
        QCOMPARE(result.error().description(), std::string("The tool call is invalid."));
    }
};

// Runs the slots without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestToolOperation)
#include "tst_ToolOperation.moc"
