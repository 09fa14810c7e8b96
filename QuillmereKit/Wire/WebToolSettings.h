#pragma once

#include <string>
#include <string_view>

namespace qm {

class UserDefaults;

// The user's two web-tool switches, read afresh at the start of every turn.
struct WebToolSettings {
    static constexpr std::string_view searchKey = "web.searchEnabled";
    static constexpr std::string_view fetchKey = "web.fetchEnabled";

    bool searchEnabled = false;
    bool fetchEnabled = false;

    // A missing or unreadable key reads as off.
    static WebToolSettings fromDefaults(const UserDefaults& defaults);

    // The web paragraph of the system message. A tool counts as on only when the model supports tool
    // calling and its switch is on, exactly as the offered tool list does.
    std::string systemPrompt(bool toolCalling) const;

    bool operator==(const WebToolSettings&) const = default;
};

} // namespace qm
