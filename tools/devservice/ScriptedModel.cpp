/*
 * Turns a chat request into the server-sent events of one reply. builtInRound chooses a ChatRound
 * from the last message: a leading slash command gives an error, long text, a hold or tool calls,
 * and other text is echoed. planRound then writes a round, scripted or built in, as ordered event
 * blocks, counting tokens and working out the charge on the way. Neither keeps state between
 * calls; the caller's sequence number fixes the ids and times of the chunks, and only tool call
 * ids are random.
 */
#include "ScriptedModel.h"

#include "DevSupport.h"

#include <sstream>

namespace qmdev {

// As DevServiceState.h names it (the same alias again, not one of this file's own).
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kEchoWords = 200;
constexpr std::uint64_t kInputMicroUSDPerToken = 3;   // $3 per million input tokens
constexpr std::uint64_t kOutputMicroUSDPerToken = 15; // $15 per million output tokens

// Splits text into word pieces that keep their leading space, as a model streams them.
std::vector<std::string> words(const std::string& text, std::size_t limit)
{
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        // A separator closes a piece only once it holds a visible character, so a run of blanks
        // stays with the word after it and joining the pieces restores the text.
        if ((c == ' ' || c == '\n') && !current.empty() && current.find_first_not_of(" \n") != std::string::npos) {
            pieces.push_back(current);
            current.clear();
            // The limit is tested at the separator after a word, so with limit 2 "a b" stays
            // whole, while "a b c" becomes "a", " b" and " …", one piece over the limit.
            if (pieces.size() == limit) {
                pieces.push_back(" …");
                return pieces;
            }
        }
        current += c;
    }
    if (!current.empty())
        pieces.push_back(current);
    return pieces;
}

// dump() escapes line breaks inside strings, so the payload stays on one data line and the blank
// line ends the event.
std::string data(const Json& payload) { return "data: " + payload.dump() + "\n\n"; }

bool offersTool(const Json& request, const std::string& name)
{
    if (!request.contains("tools") || !request["tools"].is_array())
        return false;
    for (const auto& tool : request["tools"])
        if (tool.is_object() && tool.contains("function") && tool["function"].is_object()
            && tool["function"].value("name", "") == name)
            return true;
    return false;
}

} // namespace

ChatRound builtInRound(const Json& request)
{
    ChatRound round;
    // The request must already hold "messages": a const lookup cannot add a missing key.
    const auto& messages = request["messages"];
    if (messages.empty() || !messages.back().is_object()) {
        round.text = words("Say something.", kEchoWords);
        return round;
    }
    const auto& last = messages.back();
    const auto role = last.value("role", "");
    // Content that is missing or not a string, such as an array of parts, counts as empty text.
    const auto content = last.contains("content") && last["content"].is_string() ? last["content"].get<std::string>()
                                                                                  : std::string();
    if (role == "tool") {
        round.text = words("Received the result of " + last.value("tool_call_id", std::string("?")) + " ("
                               + std::to_string(content.size()) + " bytes).",
                           kEchoWords);
        return round;
    }
    if (content.rfind("/error ", 0) == 0) {
        round.errorAfterText = Json{{"error", {{"message", content.substr(7)}, {"type", "server_error"}, {"code", "scripted_error"}}}};
        return round;
    }
    if (content.rfind("/long ", 0) == 0) {
        // Text that is not a number parses as 0 and gives no words. The cap equals the limit
        // passed to words(), so no ellipsis is added.
        const auto count = std::strtoul(content.c_str() + 6, nullptr, 10);
        std::string text;
        for (unsigned long n = 1; n <= std::min<unsigned long>(count, 100000); ++n)
            text += (n == 1 ? "word" : " word") + std::to_string(n);
        round.text = words(text, 100000);
        return round;
    }
    if (content.rfind("/hold ", 0) == 0) {
        // planRound does not copy this into the plan, so it has to be read from the round itself.
        round.holdBeforeEvent = 0;
        round.text = words("Echo: " + content.substr(6), kEchoWords);
        return round;
    }
    if (content.rfind("/tool ", 0) == 0) {
        std::istringstream lines(content);
        std::string line;
        std::size_t index = 0;
        // Each line that starts with "/tool " becomes one call, in order; other lines are skipped.
        while (std::getline(lines, line)) {
            if (line.rfind("/tool ", 0) != 0)
                continue;
            const auto rest = line.substr(6);
            const auto space = rest.find(' ');
            const auto name = rest.substr(0, space);
            // A name alone gets an empty object: "/tool list" sends "{}", while "/tool read
            // {"n":1}" sends what follows the second space unchanged.
            const auto arguments = space == std::string::npos ? std::string("{}") : rest.substr(space + 1);
            if (!offersTool(request, name)) {
                // One tool that is not offered cancels the calls gathered so far, so the round
                // ends as plain text.
                round.toolCalls.clear();
                round.text = words("The tool " + name + " is not offered.", kEchoWords);
                return round;
            }
            ScriptedToolCall call;
            call.id = "call_" + randomBase64Url(9) + "_" + std::to_string(index++);
            call.name = name;
            call.arguments = arguments;
            // At most three pieces and no more than there are bytes, but at least one: "{}" asks
            // for two.
            call.argumentPieces = std::max<std::size_t>(1, std::min<std::size_t>(3, arguments.size()));
            round.toolCalls.push_back(call);
        }
        return round;
    }
    round.text = words("Echo: " + content, kEchoWords);
    return round;
}

StreamPlan planRound(const ChatRound& round, const std::string& model, std::uint64_t sequence, const Json& request)
{
    StreamPlan plan;
    plan.disconnectAfterEvents = round.disconnectAfterEvents;
    plan.holdOpen = round.holdOpenAfterDone;
    // Raw events replace everything built below, so such a plan has no added ending and its charge
    // stays 0.
    if (!round.rawEvents.empty()) {
        plan.events = round.rawEvents;
        return plan;
    }
    const std::string id = "chatcmpl-dev-" + std::to_string(sequence);
    const std::int64_t created = 1'700'000'000 + std::int64_t(sequence);
    auto chunk = [&](Json delta, const std::optional<std::string>& finish) {
        Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish ? Json(*finish) : Json(nullptr)}};
        return data(Json{{"id", id}, {"object", "chat.completion.chunk"}, {"created", created}, {"model", model},
                         {"choices", Json::array({choice})}});
    };

    plan.events.push_back(chunk(Json{{"role", "assistant"}}, std::nullopt));
    std::uint64_t completionTokens = 0;
    for (const auto& piece : round.text) {
        plan.events.push_back(chunk(Json{{"content", piece}}, std::nullopt));
        // Each text piece counts as one token, as does each argument piece below; the role, error
        // and tool header chunks count nothing.
        ++completionTokens;
    }
    if (round.errorAfterText) {
        if (round.errorAsNamedEvent) {
            // A named event carries the inner error object, because its event line already says it
            // is an error.
            const auto& bare = round.errorAfterText->contains("error") ? (*round.errorAfterText)["error"] : *round.errorAfterText;
            plan.events.push_back("event: error\ndata: " + bare.dump() + "\n\n");
        } else {
            plan.events.push_back(data(*round.errorAfterText));
        }
    }
    for (std::size_t index = 0; index < round.toolCalls.size(); ++index) {
        const auto& call = round.toolCalls[index];
        // The first chunk of a call gives its id and name with empty arguments; the later ones
        // carry only the index, by which a client joins the fragments.
        plan.events.push_back(chunk(Json{{"tool_calls", Json::array({Json{{"index", index},
                                                                           {"id", call.id},
                                                                           {"type", call.type},
                                                                           {"function", {{"name", call.name}, {"arguments", ""}}}}})}},
                                    std::nullopt));
        const std::size_t pieces = std::max<std::size_t>(1, call.argumentPieces);
        // Rounded up so that the pieces cover all the arguments: 10 bytes in 3 pieces gives size
        // 4, sent as 4, 4 and 2. Rounding can also yield fewer pieces than asked.
        const std::size_t size = (call.arguments.size() + pieces - 1) / pieces;
        for (std::size_t offset = 0; offset < call.arguments.size(); offset += std::max<std::size_t>(1, size)) {
            plan.events.push_back(chunk(Json{{"tool_calls", Json::array({Json{{"index", index},
                                                                               {"function", {{"arguments", call.arguments.substr(offset, size)}}}}})}},
                                        std::nullopt));
            ++completionTokens;
        }
    }
    const auto finish = round.finishReason.value_or(round.toolCalls.empty() ? "stop" : "tool_calls");
    plan.events.push_back(chunk(Json::object(), finish));

    // Estimates a token per four bytes of the whole serialised request, rounded up: 4001 bytes
    // count as 1001.
    const std::uint64_t promptTokens = (request.dump().size() + 3) / 4;
    if (round.sendUsage)
        plan.events.push_back(data(Json{{"id", id}, {"object", "chat.completion.chunk"}, {"created", created},
                                        {"model", model}, {"choices", Json::array()},
                                        {"usage", {{"prompt_tokens", promptTokens},
                                                   {"completion_tokens", completionTokens},
                                                   {"total_tokens", promptTokens + completionTokens}}}}));
    if (round.sendBilling) {
        // A scripted billing object goes out as it is and leaves chargedMicroUSD at 0; only the
        // computed branch sets it.
        if (round.billing) {
            plan.events.push_back(data(*round.billing));
        } else {
            // For example, 1000 prompt and 20 completion tokens cost 3000 + 300 = 3300 millionths
            // of a dollar.
            plan.chargedMicroUSD = promptTokens * kInputMicroUSDPerToken + completionTokens * kOutputMicroUSDPerToken;
            plan.events.push_back(data(Json{{"object", "quillmere.billing"},
                                            {"state", "settled"},
                                            {"charged_usd", dollars(plan.chargedMicroUSD)},
                                            {"prompt_tokens", promptTokens},
                                            {"completion_tokens", completionTokens}}));
        }
    }
    // Written by hand because data() would put JSON quotes round the marker.
    if (!round.omitDone)
        plan.events.push_back("data: [DONE]\n\n");
    return plan;
}

} // namespace qmdev
