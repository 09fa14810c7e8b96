// The streamed chat endpoint: a scripted round, or the built-in model's, written event by event.

#include "DevServiceState.h"
#include "ScriptedModel.h"

#include <algorithm>
#include <utility>

namespace qmdev {

// Checks the request, picks a round, turns it into a StreamPlan and returns; the events go out
// later, when httplib calls the content provider. A malformed request is turned away before a
// queued round is taken, so the round stays for the next one.
void DevService::State::chat(const httplib::Request& req, httplib::Response& res, std::shared_ptr<RecordedRequest> entry,
                             std::uint64_t releasesAtArrival)
{
    const auto body = parseRequestJson(req.body);
    if (body.is_discarded() || !body.is_object() || !body.contains("model") || !body["model"].is_string()
        || !body.contains("messages") || !body["messages"].is_array())
        return answerError(res, 400, "The chat request is malformed.", "invalid_request_error",
                           std::string("invalid_request"));
    const auto model = body["model"].get<std::string>();

    std::optional<ChatRound> scripted;
    std::chrono::milliseconds delay;
    std::uint64_t sequence;
    const std::uint64_t releasesSeen = releasesAtArrival;
    Json models;
    {
        // Round and number are taken under one lock, so two simultaneous requests cannot get the
        // same ones. The catalog is copied so that the search below runs unlocked.
        std::lock_guard lock(mutex);
        if (!rounds.empty()) {
            scripted = std::move(rounds.front());
            rounds.pop_front();
        }
        delay = options.tokenDelay;
        sequence = ++chatCounter;
        models = catalog.value("models", Json::array());
    }
    // Only the built-in model checks the catalog; a scripted round is served whatever model the
    // request names.
    if (!scripted) {
        const Json* listed = nullptr;
        // Runs to the end of the list, so of two entries with the same id the later one counts.
        for (const auto& entryModel : models)
            if (entryModel.is_object() && entryModel.value("id", "") == model)
                listed = &entryModel;
        if (!listed)
            return answerError(res, 400, "The model does not exist.", "invalid_request_error",
                               std::string("model_not_found"), std::string("model"));
        if (!listed->value("available", false))
            return answerError(res, 400, "The model is not available right now.", "invalid_request_error",
                               std::string("model_unavailable"), std::string("model"));
        scripted = builtInRound(body);
    }
    // Answered before the charge and before the stream is counted, so a scripted failure touches
    // neither.
    if (scripted->status && (*scripted->status < 200 || *scripted->status > 299)) {
        return answerError(res, *scripted->status, "The scripted round failed.", "server_error",
                           std::string("scripted_failure"));
    }

    // On the heap because the provider and the completion callback run after this function has
    // returned, and both need the same plan.
    auto stream = std::make_shared<StreamPlan>(planRound(*scripted, model, sequence, body));
    // Charged up front: a client that hangs up midway has still paid.
    charge(stream->chargedMicroUSD);
    // Counted open until just before its last event goes out, or until it ends some other way.
    struct OpenStream {
        State* state;
        bool open = true;
        explicit OpenStream(State* owner) : state(owner)
        {
            std::lock_guard lock(state->mutex);
            // The increment happens inside the max, so the peak includes this stream.
            state->mostOpenChatStreams = std::max(state->mostOpenChatStreams, ++state->openChatStreams);
        }
        void close()
        {
            // Up to three callers reach this: the last event, the completion callback and the
            // destructor. The exchange lets only the first one lower the count.
            if (!std::exchange(open, false)) return;
            std::lock_guard lock(state->mutex);
            --state->openChatStreams;
        }
        ~OpenStream() { close(); }
    };
    auto open = std::make_shared<OpenStream>(this);
    res.status = scripted->status.value_or(200);
    res.set_header("Cache-Control", "no-cache");
    const auto holdBefore = scripted->holdBeforeEvent;
    // httplib calls the provider again and again until it returns false or done() is called. Each
    // call sends at most one event, and plan.next carries the position between calls.
    res.set_chunked_content_provider(
        scripted->contentType,
        [this, stream, delay, entry, holdBefore, releasesSeen, open](std::size_t, httplib::DataSink& sink) {
            auto& plan = *stream;
            if (plan.next < plan.events.size()) {
                // plan.next equals the number of events already sent: with a limit of 2, events 0
                // and 1 go out and the third call drops the connection.
                if (plan.disconnectAfterEvents && plan.next >= *plan.disconnectAfterEvents) {
                    plan.deliberateClose = true;
                    return false;
                }
                if (plan.next > 0 && delay.count() > 0 && !sleepFor(delay))
                    return false;
                if (holdBefore && plan.next == *holdBefore) {
                    std::unique_lock lock(mutex);
                    // Compares with the count at arrival, so a release made before the stream got
                    // here still counts: arrived at 4, now 5, no wait. After a minute without one
                    // the stream goes on anyway.
                    wake.wait_for(lock, std::chrono::minutes(1),
                                  [this, releasesSeen] { return stopping || streamReleases > releasesSeen; });
                    if (stopping)
                        return false;
                }
                const auto& event = plan.events[plan.next++];
                // Has to come before the write: a client that reads the last event and posts again
                // at once must not find this stream still counted.
                if (plan.next == plan.events.size())
                    open->close();
                if (!sink.write(event.data(), event.size())) {
                    std::lock_guard lock(mutex);
                    entry->closedByClient = true;
                    return false;
                }
                return true;
            }
            // Catches a limit equal to the number of events, where the drop replaces the proper
            // end of the body.
            if (plan.disconnectAfterEvents && plan.next >= *plan.disconnectAfterEvents) {
                plan.deliberateClose = true;
                return false;
            }
            if (plan.holdOpen) {
                // Keeps talking after the end marker until the client hangs up (at most a minute);
                // the write that fails tells that it did.
                static const std::string keepAlive = ": keep-alive\n\n";
                // 3000 beats of 20 ms make the minute.
                for (int beat = 0; beat < 3000; ++beat) {
                    if (!sleepFor(std::chrono::milliseconds(20)))
                        return false;
                    if (!sink.write(keepAlive.data(), keepAlive.size())) {
                        std::lock_guard lock(mutex);
                        entry->closedByClient = true;
                        return false;
                    }
                }
            }
            sink.done();
            return true;
        },
        [this, stream, entry, open](bool success) {
            open->close();
            std::lock_guard lock(mutex);
            entry->finished = true;
            // A failed end is put down to the client only when neither the script nor a shutdown
            // caused it.
            if (!success && !stream->deliberateClose && !stopping)
                entry->closedByClient = true;
        });
}

} // namespace qmdev
