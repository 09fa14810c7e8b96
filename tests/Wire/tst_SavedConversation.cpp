/*
 * Checks that saved conversations survive decoding and encoding, and that bad records are refused
 * with the right kind of error. Refusal happens at two stages: decode rejects JSON that does not
 * fit the record, and validate then judges a decoded or hand-built record by version, turn count,
 * encoded size, attachments and tool exchanges. Tests of the stored form start from fixture files,
 * while tests of the limits build small records with the helpers below and change one aspect at a
 * time. Several tests rely on equality ignoring the ids that are created anew in memory.
 */
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/SavedConversation.h"

#include "common/TestData.h"

#include <QtTest>

using namespace qm;
using Conversation = SavedConversation;
using State = SavedConversation::Reply::State;

namespace {

// The code is compared only after the type matches, so an AttachmentError or HarnessError gives
// false instead of being mistaken for a bad response.
bool isInvalidResponse(const Error& error)
{
    const auto* client = error.as<ClientError>();
    return client && client->code == ClientError::Code::invalidResponse;
}

// Removes newlines and spaces from the end only, so that the final newline of a fixture file does
// not count in an exact comparison with encoder output. Leading and inner white space stays and is
// compared.
std::string trimmed(std::string text)
{
    // The empty check comes first because back() on an empty string is undefined; text made only
    // of spaces ends up empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// For fixtures that have to decode before a test can start. QVERIFY cannot be used here because it
// returns without a value, so a failure ends the whole test program through qFatal, with the
// reason in the message.
Conversation fixture(const char* name)
{
    auto decoded = Conversation::decode(test::readTestData(QString::fromLatin1(name)));
    if (!decoded)
        qFatal("fixture %s does not decode: %s", name, decoded.error().description().c_str());
    return std::move(decoded).value();
}

// A finished reply in slot 0 with no exchanges, so validation finds nothing to object to until a
// test adds something.
Conversation::Reply plainReply(std::string text = "Answer.")
{
    return Conversation::Reply(0, "m", std::move(text), State::complete);
}

// Builds a record in memory, bypassing the checks in decode, so that validate is tested on its
// own. Leaving out the version gives a record without one, which follows different rules from
// version 2.
Conversation chat(std::vector<Conversation::Turn> turns, std::optional<std::int64_t> version = std::nullopt)
{
    return Conversation(std::nullopt, {"m"}, {"", "", ""}, std::move(turns), version);
}

// Each call draws a new random id, so two files with the same name and text still differ in id.
// The equality test depends on this.
AttachmentSnapshot file(std::string name, std::string text)
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

// A call to a known tool with a usable path argument, so the exchange check has no complaint about
// the call itself.
ToolCall readCall(std::string id) { return ToolCall(std::move(id), "read_file", R"({"path":"a.txt"})"); }

} // namespace

// The tests share no state through members; each one loads or builds its own records, so they can
// run alone or in any order.
class TestSavedConversation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTripsThroughJson_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("plain version-less record") << "record-v1-plain.json";
        QTest::addRow("tool round with attachments") << "record-v2-tool-round.json";
        QTest::addRow("unknown keys") << "record-unknown-keys.json";
    }
    void roundTripsThroughJson()
    {
        QFETCH(QString, name);
        const auto first = Conversation::decode(test::readTestData(name));
        QVERIFY(first);
        QVERIFY(first->validate());
        const auto encoded = first->encode();
        QVERIFY(encoded);
        // encode() must give the same bytes as encoding the result of toJson(), so the two ways to
        // JSON cannot drift apart.
        QCOMPARE(*encoded, *encodeJson(first->toJson())); // the platform encoder's form
        const auto second = Conversation::decode(*encoded);
        QVERIFY(second);
        // The comparison starts from the first decoded record and not from the file text. That is
        // why the fixture with unknown keys can pass although those keys are lost.
        QVERIFY(*second == *first);
        // A second encoding yields the same bytes, so loading and saving again does not alter a
        // record.
        QCOMPARE(*second->encode(), *encoded);
    }

    void encodesTheStoredForm()
    {
        // The plain fixture is written in the stored form: same keys, order, nulls and spacing.
        const std::string text = trimmed(test::readTestData("record-v1-plain.json"));
        QCOMPARE(*fixture("record-v1-plain.json").encode(), text);

        const auto json = parseJson(*fixture("record-v2-tool-round.json").encode());
        QVERIFY(json);
        // Comparing the dumped text checks the order of the keys as well as their values, and
        // shows that the numbers are stored as strings.
        QCOMPARE((*json)["settings"].dump(), std::string(R"({"system":"Be brief.","maxTokens":"2048","temperature":"0.7"})"));
        const Json& firstTurn = (*json)["turns"][0];
        // The first key is checked by position, which works because the parsed Json keeps members
        // in the order they were written.
        QCOMPARE(firstTurn.begin().key(), std::string("user"));
        QCOMPARE(firstTurn["attachments"].dump(), std::string(R"([{"name":"docs/notes.txt","text":"line one\nline two\ttabbed"}])"));
        const Json& reply = firstTurn["replies"][0];
        QCOMPARE(reply.begin().key(), std::string("exchanges"));
        QVERIFY(reply["exchanges"][0]["content"].is_null());
        const Json& errorReply = firstTurn["replies"][1];
        // Absent values are written in two ways: a reply without exchanges has no such key at all,
        // while a missing finish reason is written as null. Changing either would change the
        // stored form.
        QVERIFY(!errorReply.contains("exchanges"));
        QVERIFY(errorReply["finish_reason"].is_null());
        QCOMPARE(errorReply["error"].dump(), std::string(R"({"code":"rate_limited","message":"Slow down."})"));
        // The error object stays when it has no code; the code inside it becomes null.
        QCOMPARE((*json)["turns"][1]["replies"][0]["error"].dump(), std::string(R"({"code":null,"message":"Stopped."})"));
        // Slashes are written as the platform's encoder writes them.
        QVERIFY(fixture("record-v2-tool-round.json").encode()->find(R"("slots":["vendor\/model-a")") != std::string::npos);
    }

    void readsOptionalMembersAsAbsent()
    {
        const auto record = fixture("record-v2-tool-round.json");
        const auto& errorReply = record.turns[0].replies[1];
        // The encoder leaves this key out and writes the next one as null, but both are read back
        // as an empty optional and not as an empty list or string.
        QVERIFY(!errorReply.exchanges);
        QVERIFY(!errorReply.finishReason);
        QCOMPARE(errorReply.error->code, std::optional<std::string>("rate_limited"));
        QVERIFY(!record.turns[1].attachments);
        QVERIFY(!record.turns[1].replies[0].error->code);
        QCOMPARE(record.turns[0].attachments->at(0).relativeName, std::string("docs/notes.txt"));
        QCOMPARE(record.turns[0].replies[0].meta.at(1).error, true);
        // The setting stays text, exactly as written, and is not turned into a number.
        QCOMPARE(record.settings.maxTokens, std::string("2048"));
    }

    void dropsUnknownKeys()
    {
        const std::string encoded = *fixture("record-unknown-keys.json").encode();
        // Searches the raw output, so a key is found at any depth. "id" is given with its quotes
        // because the two letters alone could also occur inside other words.
        for (const char* key : {"\"id\"", "top_p", "mood", "usage", "extra"})
            QVERIFY2(encoded.find(key) == std::string::npos, key);
    }

    // Ids are not part of the stored form, so two decodings of the same file are equal while their
    // turns, replies, attachments and messages each carry new ids. Code must not use these ids to
    // recognise an item after a reload.
    void everyDecodeMakesFreshIds()
    {
        const auto a = fixture("record-v2-tool-round.json");
        const auto b = fixture("record-v2-tool-round.json");
        QVERIFY(a == b);
        QVERIFY(a.turns[0].id != b.turns[0].id);
        QVERIFY(a.turns[0].replies[0].id != b.turns[0].replies[0].id);
        QVERIFY(a.turns[0].attachments->at(0).id != b.turns[0].attachments->at(0).id);
        QVERIFY(a.turns[0].replies[0].exchanges->at(0).id != b.turns[0].replies[0].exchanges->at(0).id);
    }

    void equalityTellsAbsentFromEmpty()
    {
        auto withNone = chat({Conversation::Turn("q", {plainReply()})}, 2);
        auto withEmpty = withNone;
        // An empty list is a value of its own and not the same as no list. The difference counts
        // in validation, where records without a version or with version 1 may not hold an empty
        // list.
        withEmpty.turns[0].attachments = std::vector<AttachmentSnapshot>();
        QVERIFY(withNone != withEmpty);
        auto emptyExchanges = withNone;
        emptyExchanges.turns[0].replies[0].exchanges = std::vector<ChatMessage>();
        QVERIFY(withNone != emptyExchanges);
        // Attachments compare as stored (name and text), not by id.
        auto one = withNone;
        // file() gives this attachment and the next one different ids, so the equality below shows
        // that ids are ignored; changing the text then shows that content is not.
        one.turns[0].attachments = std::vector{file("a.txt", "x")};
        auto other = withNone;
        other.turns[0].attachments = std::vector{file("a.txt", "x")};
        QVERIFY(one == other);
        other.turns[0].attachments->at(0).text = "y";
        QVERIFY(one != other);
    }

    void refusesMalformedRecords_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("failure"); // "decoding", "harness" or "attachment"
        const QString settings = R"("settings":{"system":"","maxTokens":"","temperature":""})";
        const auto record = [&](const QString& turn) {
            // Both values go into a single arg() call, which replaces the markers in one pass. A
            // percent sign in the inserted text is therefore not taken for another marker, as it
            // could be with chained calls.
            return QString(R"({"version":2,"slots":["m"],%1,"turns":[%2]})").arg(settings, turn);
        };
        // Wraps a reply body in a turn and that turn in a full record, so the rest of the JSON is
        // sound and a row fails because of its reply.
        const auto reply = [&](const QString& body) { return record(QString(R"({"user":"q","replies":[%1]})").arg(body)); };
        QTest::addRow("no slots") << QString(R"({%1,"turns":[]})").arg(settings) << "decoding";
        QTest::addRow("null turns") << QString(R"({"slots":[],%1,"turns":null})").arg(settings) << "decoding";
        QTest::addRow("max_tokens spelling") << R"({"slots":[],"settings":{"system":"","max_tokens":"","temperature":""},"turns":[]})" << "decoding";
        // 1.5 is refused and not cut down to 1, and in the next row "2" is not converted from
        // text.
        QTest::addRow("fractional version") << QString(R"({"version":1.5,"slots":[],%1,"turns":[]})").arg(settings) << "decoding";
        QTest::addRow("version as text") << QString(R"({"version":"2","slots":[],%1,"turns":[]})").arg(settings) << "decoding";
        QTest::addRow("slot as text") << reply(R"({"slot":"0","model":"m","text":"","state":"complete","meta":[]})") << "decoding";
        // State names are matched with regard to case; an unknown name is an error and does not
        // fall back to a default state.
        QTest::addRow("state in capitals") << reply(R"({"slot":0,"model":"m","text":"","state":"Complete","meta":[]})") << "decoding";
        QTest::addRow("unknown state") << reply(R"({"slot":0,"model":"m","text":"","state":"cancelled","meta":[]})") << "decoding";
        QTest::addRow("no meta") << reply(R"({"slot":0,"model":"m","text":"","state":"complete"})") << "decoding";
        QTest::addRow("meta without error flag") << reply(R"({"slot":0,"model":"m","text":"","state":"complete","meta":[{"text":"x"}]})") << "decoding";
        QTest::addRow("error without message") << reply(R"({"slot":0,"model":"m","text":"","state":"error","error":{"code":"x"},"meta":[]})") << "decoding";
        QTest::addRow("user null") << record(R"({"user":null,"replies":[]})") << "decoding";
        QTest::addRow("attachment without text") << record(R"({"user":"q","replies":[],"attachments":[{"name":"a.txt"}]})") << "decoding";
        // Here the record around the exchange is sound, and the failure is reported as a
        // HarnessError. The error from the tool-call rules passes through decode without being
        // turned into a DecodingError.
        QTest::addRow("tool call with index") << reply(R"({"exchanges":[{"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"a","type":"function","function":{"name":"read_file","arguments":"{}"}}]}],"slot":0,"model":"m","text":"","state":"complete","meta":[]})") << "harness";
        // A name that climbs out of its folder is refused while decoding, before validate is
        // called.
        QTest::addRow("traversing attachment name") << record(R"({"user":"q","replies":[],"attachments":[{"name":"../x","text":"t"}]})") << "attachment";
        // In the raw string the escape stays as six characters; the JSON parser turns it into the
        // control character, which the attachment rules then refuse.
        QTest::addRow("attachment with escape character") << record(R"({"user":"q","replies":[],"attachments":[{"name":"a.txt","text":"\u001b"}]})") << "attachment";
    }
    void refusesMalformedRecords()
    {
        QFETCH(QString, json);
        QFETCH(QString, failure);
        const auto decoded = Conversation::decode(json.toStdString());
        QVERIFY(!decoded);
        if (failure == "decoding")
            QVERIFY2(decoded.error().is<DecodingError>(), decoded.error().description().c_str());
        else if (failure == "harness")
            QCOMPARE(decoded.error().as<HarnessError>()->code, HarnessError::Code::invalidArguments);
        else
            QVERIFY(decoded.error().is<AttachmentError>());
    }

    void validatesVersionAndShape_data()
    {
        // Text is used because a plain number column has no way to say that the version is absent.
        QTest::addColumn<QString>("version"); // "none" or the number
        QTest::addColumn<bool>("emptyAttachments");
        QTest::addColumn<bool>("emptyExchanges");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("valid");
        QTest::addRow("no version") << "none" << false << false << "q" << false << true;
        QTest::addRow("version 1") << "1" << false << false << "q" << false << true;
        QTest::addRow("version 2") << "2" << false << false << "q" << false << true;
        QTest::addRow("version 0") << "0" << false << false << "q" << false << false;
        QTest::addRow("version 3") << "3" << false << false << "q" << false << false;
        QTest::addRow("version -1") << "-1" << false << false << "q" << false << false;
        // Empty lists are accepted from version 2 on; a record without a version is held to the
        // same rule as version 1. The rows for empty exchanges follow the same pattern.
        QTest::addRow("empty attachment list, no version") << "none" << true << false << "q" << false << false;
        QTest::addRow("empty attachment list, version 1") << "1" << true << false << "q" << false << false;
        QTest::addRow("empty attachment list, version 2") << "2" << true << false << "q" << false << true;
        QTest::addRow("empty exchanges, version 1") << "1" << false << true << "q" << false << false;
        QTest::addRow("empty exchanges, version 2") << "2" << false << true << "q" << false << true;
        // White space is judged by Unicode and not just ASCII: the no-break space, line separator
        // and ideographic space also count as blank. An attached file makes blank text acceptable,
        // as the next row shows.
        QTest::addRow("blank user text") << "2" << false << false << " \t\r\n\u00a0\u2028\u3000" << false << false;
        QTest::addRow("blank user text with a file") << "2" << false << false << " \n" << true << true;
        QTest::addRow("empty user text") << "none" << false << false << "" << false << false;
        QTest::addRow("text after white space") << "none" << false << false << "\n\u2003x" << false << true;
        // U+200B is a format character in Unicode and not white space, so text holding nothing
        // else counts as not blank.
        QTest::addRow("zero width space is not white space") << "none" << false << false << "\u200b" << false << true;
    }
    void validatesVersionAndShape()
    {
        QFETCH(QString, version);
        QFETCH(bool, emptyAttachments);
        QFETCH(bool, emptyExchanges);
        QFETCH(QString, user);
        QFETCH(bool, withFile);
        QFETCH(bool, valid);
        Conversation::Turn turn(user.toStdString(), {plainReply()});
        if (emptyAttachments)
            turn.attachments = std::vector<AttachmentSnapshot>();
        if (withFile)
            turn.attachments = std::vector{file("a.txt", "x")};
        if (emptyExchanges)
            turn.replies[0].exchanges = std::vector<ChatMessage>();
        // The explicit optional type gives both branches of the conditional a common type, since
        // nullopt and a number have none.
        const auto record = chat({turn}, version == "none" ? std::nullopt : std::optional<std::int64_t>(version.toLongLong()));
        const auto result = record.validate();
        QCOMPARE(result.ok(), valid);
        if (!valid)
            QVERIFY(isInvalidResponse(result.error()));
    }

    void validatesTheTurnCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("valid");
        // The limit is inclusive: 1,000 turns pass and the next one fails.
        QTest::addRow("1,000 turns") << 1000 << true;
        QTest::addRow("1,001 turns") << 1001 << false;
    }
    void validatesTheTurnCount()
    {
        QFETCH(int, count);
        QFETCH(bool, valid);
        // The one-letter texts keep even 1,001 turns far below the 1 MiB size limit, so the turn
        // count alone decides the result.
        std::vector<Conversation::Turn> turns(std::size_t(count), Conversation::Turn("q", {plainReply("a")}));
        const auto result = chat(std::move(turns)).validate();
        QCOMPARE(result.ok(), valid);
        if (!valid)
            QVERIFY(isInvalidResponse(result.error()));
    }

    void validatesTheEncodedSize_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("valid");
        QTest::addRow("exactly 1 MiB") << 0 << true;
        QTest::addRow("one byte more") << 1 << false;
    }
    void validatesTheEncodedSize()
    {
        QFETCH(int, extra);
        QFETCH(bool, valid);
        auto record = chat({Conversation::Turn("q", {plainReply("")})});
        // Measures the record with an empty reply text, so that the padding can be worked out from
        // the bytes still left to the limit.
        const std::size_t base = record.encode()->size();
        // "/" is written as two bytes, so the padding mixes both widths.
        const std::size_t wanted = Conversation::maxEncodedBytes + std::size_t(extra) - base;
        // Half as many slashes fill the even part and one "x" covers an odd remainder. Example: 7
        // wanted bytes need 3 slashes, written as 6 bytes, plus one "x". The text in memory is
        // only about half as long as its encoded form, so a check on the text's length would not
        // notice the limit.
        record.turns[0].replies[0].text = std::string(wanted / 2, '/') + std::string(wanted % 2, 'x');
        // Confirms the padding sum first, so a failure further down points to validate and not to
        // the arithmetic here.
        QCOMPARE(record.encode()->size(), Conversation::maxEncodedBytes + std::size_t(extra));
        const auto result = record.validate();
        QCOMPARE(result.ok(), valid);
        if (!valid)
            QVERIFY(isInvalidResponse(result.error()));
    }

    void validatePassesOnTheListRules()
    {
        // fixture() stops the program if decoding fails, so reaching the next line shows that
        // decode accepts duplicate names and that validate is what refuses them.
        const auto record = fixture("record-duplicate-attachment-names.json");
        const auto result = record.validate();
        QVERIFY(!result);
        QCOMPARE(result.error().as<AttachmentError>()->kind, AttachmentError::invalidLabel);

        std::vector<AttachmentSnapshot> many;
        // The names run from f0.txt to f20.txt without repeats, so the rule on duplicate names
        // cannot be what refuses the list.
        for (int i = 0; i < 21; ++i)
            many.push_back(file("f" + std::to_string(i) + ".txt", "x"));
        const auto tooMany = chat({Conversation::Turn("q", {}, many)}, 2).validate();
        QCOMPARE(tooMany.error().as<AttachmentError>()->kind, AttachmentError::tooMany);
    }

    // Covers three outcomes for exchanges set in memory: an unknown tool is refused with the
    // HarnessError, a message with the user role is an invalidResponse, and a known call still
    // waiting for its answer is accepted.
    void validatePassesOnTheExchangeCheck()
    {
        auto record = chat({Conversation::Turn("q", {plainReply()})}, 2);
        record.turns[0].replies[0].exchanges = std::vector{
            ChatMessage(ChatMessage::Role::assistant, "", std::vector{ToolCall("a", "delete_everything", "{}")})};
        const auto refused = record.validate();
        QCOMPARE(refused.error().as<HarnessError>()->code, HarnessError::Code::invalidArguments);

        // Exchanges hold the steps of a reply, so a user message there would pass off text as the
        // user's own words.
        record.turns[0].replies[0].exchanges = std::vector{ChatMessage(ChatMessage::Role::user, "sneaky")};
        QVERIFY(isInvalidResponse(record.validate().error()));

        record.turns[0].replies[0].exchanges = std::vector{
            ChatMessage(ChatMessage::Role::assistant, "", std::vector{readCall("a")})};
        QVERIFY(record.validate()); // the unanswered call is closed, not refused
    }

    // The byte 0xFF does not occur in UTF-8, so this text cannot be written as JSON. validate
    // hands back a failure instead of throwing, and its error is not an invalidResponse.
    void validateFailsOnTextTheEncoderRefuses()
    {
        const auto record = chat({Conversation::Turn("bad \xff byte", {plainReply()})});
        const auto result = record.validate();
        QVERIFY(!result);
        QVERIFY(!isInvalidResponse(result.error()));
    }

    void leavesSlotsUnchecked()
    {
        // Slot 7 refers to no entry once the list is cleared, the model name is empty, and the
        // state is error without any error details. validate accepts this, so code that looks up a
        // model by slot must check the range itself.
        auto record = chat({Conversation::Turn("q", {Conversation::Reply(7, "", "", State::error)})});
        record.modelSlots.clear();
        QVERIFY(record.validate());
        const auto again = Conversation::decode(*record.encode());
        QVERIFY(again);
        // The slot number comes back as stored; it is neither clamped nor reset when the list is
        // empty.
        QCOMPARE(again->turns[0].replies[0].slot, std::int64_t(7));
    }
};

// No window system is needed, since the tests only use files and values in memory. The .moc file
// has to be included after the class, because the generated code needs its full definition.
QTEST_GUILESS_MAIN(TestSavedConversation)
#include "tst_SavedConversation.moc"
