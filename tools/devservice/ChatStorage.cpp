// Saved chats: in memory, or one file per chat in the data folder.

#include "DevServiceState.h"
#include "DevSupport.h"

#include <fstream>

namespace qmdev {

std::map<std::string, StoredChat> DevService::State::loadChats() const
{
    const auto dir = chatsDir();
    if (!dir) {
        // Memory keys are owner/id. The slash belongs to the prefix so that an owner "ab" does not
        // pick up the keys of an owner "abc"; the sorted map keeps one owner's keys together, so
        // the loop can stop at the first mismatch.
        const auto prefix = chatOwner() + "/";
        std::lock_guard lock(mutex);
        std::map<std::string, StoredChat> owned;
        for (auto it = chats.lower_bound(prefix); it != chats.end() && it->first.starts_with(prefix); ++it)
            owned.emplace(it->first.substr(prefix.size()), it->second);
        return owned;
    }
    std::map<std::string, StoredChat> found;
    std::error_code error;
    // A folder that cannot be opened gives an empty range here, and so an empty map instead of an
    // exception.
    for (const auto& file : std::filesystem::directory_iterator(*dir, error)) {
        // Also passes over the .tmp files that storeChat has in progress.
        if (file.path().extension() != ".json")
            continue;
        // A file that has gone since the listing, or that does not parse to an object, is left out
        // and does not fail the whole list.
        if (auto chat = loadChat(file.path().stem().string()))
            found[file.path().stem().string()] = *chat;
    }
    return found;
}

std::optional<StoredChat> DevService::State::loadChat(const std::string& id) const
{
    const auto dir = chatsDir();
    if (!dir) {
        const auto key = chatOwner() + "/" + id;
        std::lock_guard lock(mutex);
        auto it = chats.find(key);
        if (it == chats.end())
            return std::nullopt;
        return it->second;
    }
    std::ifstream in(*dir / (id + ".json"), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // reports as no chat.
    const auto stored = Json::parse(text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object())
        return std::nullopt;
    return StoredChat{stored.value("body", ""), stored.value("title", ""), stored.value("updated_at", "")};
}

// Creates or replaces the chat. In the folder it writes a temporary file and renames it over the
// target, so a failed write leaves the earlier version in place.
bool DevService::State::storeChat(const std::string& id, const StoredChat& chat)
{
    const auto dir = chatsDir();
    if (!dir) {
        const auto key = chatOwner() + "/" + id;
        std::lock_guard lock(mutex);
        chats[key] = chat;
        return true;
    }
    std::error_code created;
    std::filesystem::create_directories(*dir, created);
    // The body goes in as one JSON string, not as nested JSON, so loadChat gives back the client's
    // own text with its spacing and key order.
    const Json stored = {{"title", chat.title}, {"updated_at", chat.updatedAt}, {"body", chat.body}};
    const auto target = *dir / (id + ".json");
    // A name of its own per write: concurrent saves of one chat never share a temporary file.
    const auto temporary = *dir / (id + ".json." + randomBase64Url(12) + ".tmp");
    {
        // The enclosing block closes the file before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << stored.dump();
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (!error)
        return true;
    // Reuses the error variable: the rename has already failed, so the answer is false whatever
    // the removal does.
    std::filesystem::remove(temporary, error);
    return false;
}

bool DevService::State::removeChat(const std::string& id)
{
    const auto dir = chatsDir();
    if (!dir) {
        const auto key = chatOwner() + "/" + id;
        std::lock_guard lock(mutex);
        return chats.erase(key) != 0;
    }
    std::error_code error;
    // False both when there was no file and when removal failed; chatById answers 404 for either.
    return std::filesystem::remove(*dir / (id + ".json"), error);
}

void DevService::State::listChats(httplib::Response& res)
{
    auto all = loadChats();
    std::vector<std::pair<std::string, StoredChat>> sorted(all.begin(), all.end());
    // Newest first. The timestamps are compared as text, which follows time only while they all
    // share one fixed-width format and zone. Equal ones stay in identifier order, as the map gave
    // them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.updatedAt > b.second.updatedAt; });
    Json list = Json::array();
    for (const auto& [id, chat] : sorted)
        list.push_back({{"id", id}, {"title", chat.title}, {"updated_at", chat.updatedAt}});
    answerJson(res, 200, list);
}

void DevService::State::chatById(const httplib::Request& req, httplib::Response& res, const std::string& rawId)
{
    // Storage sees only the canonical form, since it becomes a map key or a file name.
    const auto id = canonicalUuid(rawId);
    if (!id)
        return answerError(res, 400, "The chat identifier is not a UUID.", "invalid_request_error",
                           std::string("invalid_id"), std::string("id"));
    if (req.method == "GET") {
        auto chat = loadChat(*id);
        if (!chat)
            return answerError(res, 404, "This chat does not exist.", "not_found_error", std::string("chat_not_found"));
        res.status = 200;
        res.set_content(chat->body, "application/json");
        return;
    }
    if (req.method == "DELETE") {
        if (!removeChat(*id))
            return answerError(res, 404, "This chat does not exist.", "not_found_error", std::string("chat_not_found"));
        res.status = 204;
        return;
    }
    // PUT: stored as sent; only its size and JSON-ness are checked.
    {
        // This block must end before storeChat, which takes the same mutex when chats are in
        // memory.
        std::lock_guard lock(mutex);
        if (account.zeroRetention)
            return answerError(res, 403, "Saving is off while Zero Data Retention is on.", "permission_error",
                               std::string("zero_retention"));
    }
    if (req.body.size() > kMaxChatBody)
        return answerError(res, 413, "The chat is too large.", "invalid_request_error", std::string("too_large"));
    // Parsed only to check it and to find the title; what is stored is req.body itself.
    const auto body = parseRequestJson(req.body);
    if (body.is_discarded() || !body.is_object())
        return answerError(res, 400, "The chat is not a JSON object.", "invalid_request_error",
                           std::string("invalid_json"));
    StoredChat chat;
    chat.body = req.body;
    chat.title = body.contains("title") && body["title"].is_string() ? body["title"].get<std::string>()
                                                                      : std::string("New chat");
    chat.updatedAt = rfc3339(std::chrono::system_clock::now());
    if (!storeChat(*id, chat))
        return answerError(res, 500, "The chat could not be stored.", "server_error");
    answerJson(res, 200, Json{{"id", *id}, {"title", chat.title}, {"updated_at", chat.updatedAt}});
}

} // namespace qmdev
