/*
 * Checks the limits, the turn snapshot and the JSON form of Project. Validation and decoding run
 * from data tables, while the other tests build their projects by hand. failureOf reduces a result
 * to a short case name, so a row can state which error it expects and thereby pin the order of the
 * checks. Attachments come from file and files, which give each one a fresh id.
 */
#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <QtTest>

using namespace qm;

namespace {

AttachmentSnapshot file(std::string name, std::string text = "x")
{
    return AttachmentSnapshot{Uuid::random(), std::move(name), std::move(text)};
}

// The names are numbered (f0.txt, f1.txt and so on) because a repeated name is an error of its
// own, and a list of 20 has to pass.
std::vector<AttachmentSnapshot> files(int count)
{
    std::vector<AttachmentSnapshot> list;
    for (int i = 0; i < count; ++i)
        list.push_back(file("f" + std::to_string(i) + ".txt"));
    return list;
}

// "invalidRecord", an AttachmentError case name, or "" for a valid project.
QString failureOf(const Result<void>& result)
{
    if (result.ok())
        return {};
    // A privacy error of another kind must not pass for invalidRecord, so it gets a name of its
    // own.
    if (result.error().is<LocalPrivacyError>())
        return result.error().as<LocalPrivacyError>()->kind == LocalPrivacyError::invalidRecord ? "invalidRecord" : "other";
    if (const auto* attachment = result.error().as<AttachmentError>()) {
        switch (attachment->kind) {
        case AttachmentError::tooMany: return "tooMany";
        case AttachmentError::invalidLabel: return "invalidLabel";
        case AttachmentError::tooLarge: return "tooLarge";
        default: return "attachment";
        }
    }
    // No row expects "other" or "attachment", so an unforeseen error fails the comparison instead
    // of matching by accident.
    return "other";
}

} // namespace

class TestProject : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validate_data()
    {
        // Rows give sizes rather than contents, and validate builds a project from them. Limits
        // are tested in pairs, the largest accepted size and one more, such as 16384 and 16385
        // instruction bytes.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("instructionBytes");
        QTest::addColumn<int>("savedChats");
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<int>("bookmarkBytes"); // -1: no bookmark
        QTest::addColumn<QString>("failure");

        QTest::addRow("plain") << QByteArray("Notes") << 0 << 0 << 0 << -1 << "";
        // This row shows only that such a name is accepted; jsonRoundTrip compares a name with
        // outer spaces after decoding.
        QTest::addRow("spaces around a name are kept") << QByteArray("  Notes \n") << 0 << 0 << 0 << -1 << "";
        QTest::addRow("only spaces and line feeds") << QByteArray(" \n\t\n ") << 0 << 0 << 0 << -1 << "invalidRecord";
        // The bytes are U+00A0 and U+3000, so a name needs something other than Unicode spaces,
        // not just other than ASCII ones.
        QTest::addRow("only no-break and ideographic spaces")
            << QByteArray("\xC2\xA0\xE3\x80\x80") << 0 << 0 << 0 << -1 << "invalidRecord";
        QTest::addRow("empty") << QByteArray() << 0 << 0 << 0 << -1 << "invalidRecord";
        QTest::addRow("800-byte name") << QByteArray(800, 'n') << 0 << 0 << 0 << -1 << "";
        // The euro sign takes three bytes in UTF-8, so 267 of them make 801 bytes. That fails a
        // limit counted in bytes, though it is far below 800 characters.
        QByteArray threeByte;
        for (int i = 0; i < 267; ++i)
            threeByte += "\xE2\x82\xAC";
        QTest::addRow("267 three-byte characters (801 bytes)") << threeByte << 0 << 0 << 0 << -1 << "invalidRecord";
        QTest::addRow("16,384 instruction bytes") << QByteArray("P") << 16384 << 0 << 0 << -1 << "";
        QTest::addRow("16,385 instruction bytes") << QByteArray("P") << 16385 << 0 << 0 << -1 << "invalidRecord";
        QTest::addRow("10,000 saved chats") << QByteArray("P") << 0 << 10000 << 0 << -1 << "";
        QTest::addRow("10,001 saved chats") << QByteArray("P") << 0 << 10001 << 0 << -1 << "invalidRecord";
        QTest::addRow("20 files") << QByteArray("P") << 0 << 0 << 20 << -1 << "";
        QTest::addRow("21 files") << QByteArray("P") << 0 << 0 << 21 << -1 << "tooMany";
        // Two limits are broken at once, and the expected error is the one for the name. Checking
        // files first would report tooMany.
        QTest::addRow("empty name is checked before 21 files") << QByteArray() << 0 << 0 << 21 << -1 << "invalidRecord";
        QTest::addRow("64 KiB of bookmark data") << QByteArray("P") << 0 << 0 << 0 << 65536 << "";
        QTest::addRow("64 KiB and one byte of bookmark data") << QByteArray("P") << 0 << 0 << 0 << 65537 << "invalidRecord";
        QTest::addRow("bookmark is checked before 21 files") << QByteArray("P") << 0 << 0 << 21 << 65537 << "invalidRecord";
    }
    void validate()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, instructionBytes);
        QFETCH(int, savedChats);
        QFETCH(int, fileCount);
        QFETCH(int, bookmarkBytes);
        QFETCH(QString, failure);

        // The values follow the field order: id, name, instructions, files, bookmark, saved chats,
        // agent. The last three start empty.
        Project project{Uuid::random(), name.toStdString(), std::string(std::size_t(instructionBytes), 'i'), files(fileCount), {}, {}, {}};
        // Zero would mean a bookmark with empty data, which differs from having none, hence -1 for
        // absent.
        if (bookmarkBytes >= 0)
            project.workspaceBookmark = WorkspaceBookmark{std::string(std::size_t(bookmarkBytes), '/'), {1, 2}};
        // The ids must differ for the container to reach the wanted size; random ones make a clash
        // practically impossible.
        for (int i = 0; i < savedChats; ++i)
            project.savedChatIDs.insert(Uuid::random());
        QCOMPARE(failureOf(project.validate()), failure);
        // A snapshot must succeed exactly when validation does, so an invalid project never yields
        // one.
        QCOMPARE(project.snapshot().ok(), failure.isEmpty());
    }

    void sameNameTwiceIsInvalid()
    {
        // Ids and texts differ between the two files, so the shared name alone causes the failure.
        const Project project{Uuid::random(), "P", "", {file("a.txt", "one"), file("a.txt", "two")}, {}, {}, {}};
        QCOMPARE(failureOf(project.validate()), QString("invalidLabel"));
    }

    void snapshotCarriesOnlyWhatATurnNeeds()
    {
        const auto agent = Uuid::random();
        Project project{Uuid::random(), "First", "Be brief.", {file("a.txt")},
                        WorkspaceBookmark{"/home/a/work", {7, 9}}, {Uuid::random()}, agent};
        auto snapshot = project.snapshot();
        QVERIFY(snapshot.ok());
        // The files are taken from the project because their random ids could not be written out a
        // second time.
        QCOMPARE(*snapshot, (ProjectTurnSnapshot{project.id, "Be brief.", project.importedFiles, agent}));

        // The copy keeps the id, instructions, files and agent. Equal snapshots then show that the
        // name, saved chats and bookmark do not reach a turn.
        Project renamed = project;
        renamed.name = "Second";
        renamed.savedChatIDs.clear();
        renamed.workspaceBookmark.reset();
        QCOMPARE(*renamed.snapshot(), *snapshot);
    }

    void jsonRoundTrip()
    {
        // The inode is the largest unsigned 64-bit value, which neither a signed 64-bit integer
        // nor a double can hold exactly.
        Project project{Uuid::random(), " Notes / \u00e9 ", "Be brief.", {file("docs/a.txt", "one")},
                        WorkspaceBookmark{"/home/a/work", {64'769, 18'446'744'073'709'551'615ull}},
                        {Uuid::random(), Uuid::random()}, Uuid::random()};
        const Json json = project.toJson();
        QStringList keys;
        // Keys are collected in iteration order and compared as a list, so the order of writing
        // matters. An object sorted by key would put agentID first and fail.
        for (auto it = json.begin(); it != json.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "name", "instructions", "importedFiles", "workspaceBookmark",
                                    "savedChatIDs", "agentID"}));
        QCOMPARE(json["id"].get<std::string>(), project.id.toString());
        // This is the Base64 form of the path "/home/a/work"; its 12 bytes give 16 characters and
        // need no padding.
        QCOMPARE(json["workspaceBookmark"]["data"].get<std::string>(), std::string("L2hvbWUvYS93b3Jr"));
        QCOMPARE(json["workspaceBookmark"]["rootIdentity"]["inode"].get<std::uint64_t>(), 18'446'744'073'709'551'615ull);

        // Going through text and back covers the encoder and parser too, not only the conversion
        // between Project and Json.
        const auto text = encodeJson(json);
        QVERIFY(text.ok());
        const auto parsed = parseJson(*text);
        QVERIFY(parsed.ok());
        const auto decoded = Project::fromJson(*parsed);
        QVERIFY2(decoded.ok(), decoded.ok() ? "" : decoded.error().description().c_str());
        QCOMPARE(*decoded, project);

        // Unset optional fields are left out when writing, not written as null, although the
        // decoder takes null as well.
        Project bare{Uuid::random(), "P", "", {}, {}, {}, {}};
        const Json bareJson = bare.toJson();
        QVERIFY(!bareJson.contains("workspaceBookmark"));
        QVERIFY(!bareJson.contains("agentID"));
        QCOMPARE(*Project::fromJson(bareJson), bare);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("decodes");
        // Rows are put together from these two pieces. savedChatIDs is in neither, so that one row
        // can leave it out.
        const QByteArray id = "\"id\":\"6f1c1f5e-8d0a-4c55-9a57-2b8e7b0f2c11\"";
        const QByteArray rest = "\"name\":\"P\",\"instructions\":\"\",\"importedFiles\":[]";
        QTest::addRow("without bookmark and agent") << "{" + id + "," + rest + ",\"savedChatIDs\":[]}" << true;
        QTest::addRow("null bookmark and agent")
            << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"workspaceBookmark\":null,\"agentID\":null}" << true;
        QTest::addRow("unknown keys are ignored")
            << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"colour\":\"red\","
               "\"workspaceBookmark\":{\"data\":\"Lw==\",\"rootIdentity\":{\"device\":1,\"inode\":2,\"x\":0},\"y\":1}}"
            << true;
        // An empty list has to be written out: unlike the bookmark and agent, this key may not be
        // missing.
        QTest::addRow("without savedChatIDs") << "{" + id + "," + rest + "}" << false;
        QTest::addRow("without id") << "{" + rest + ",\"savedChatIDs\":[]}" << false;
        QTest::addRow("braced id") << "{\"id\":\"{6f1c1f5e-8d0a-4c55-9a57-2b8e7b0f2c11}\"," + rest + ",\"savedChatIDs\":[]}" << false;
        QTest::addRow("bookmark without rootIdentity")
            << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"workspaceBookmark\":{\"data\":\"Lw==\"}}" << false;
        QTest::addRow("bookmark data that is not Base64")
            << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"workspaceBookmark\":{\"data\":\"L w*\","
               "\"rootIdentity\":{\"device\":1,\"inode\":2}}}"
            << false;
        // A read that wrapped -2 into an unsigned value would give 18446744073709551614 and accept
        // the record.
        QTest::addRow("negative inode")
            << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"workspaceBookmark\":{\"data\":\"Lw==\","
               "\"rootIdentity\":{\"device\":1,\"inode\":-2}}}"
            << false;
        // An optional field that is present but malformed fails the whole record; it is not
        // treated as absent.
        QTest::addRow("agent that is not a UUID") << "{" + id + "," + rest + ",\"savedChatIDs\":[],\"agentID\":\"x\"}" << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, decodes);
        const auto json = parseJson(record.toStdString());
        // The text itself must parse, so a row expecting false can only be met by
        // Project::fromJson refusing the record.
        QVERIFY(json.ok());
        QCOMPARE(Project::fromJson(*json).ok(), decodes);
    }
};

QTEST_GUILESS_MAIN(TestProject)
#include "tst_Project.moc"
