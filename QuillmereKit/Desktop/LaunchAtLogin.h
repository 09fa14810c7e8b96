#pragma once

#include "QuillmereKit/Support/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Why the login entry could not be written.
struct LaunchAtLoginError {
    enum Kind {
        unsafeProgramPath, // not absolute, not UTF-8, or holding control characters or %: no Exec line names it everywhere
        notAFile,          // something other than a file stands where the entry goes
    };
    Kind kind = unsafeProgramPath;

    std::string description() const;
    friend bool operator==(const LaunchAtLoginError&, const LaunchAtLoginError&) = default;
};

// Launch at login as the freedesktop autostart rules have it: a desktop entry named after the
// application in <config home>/autostart, which the desktop runs when the user logs in. Enabling
// writes the entry (a temporary file renamed over the old one, so a planted link is replaced and never
// written through); disabling removes it. Blocking file work: run it off the GUI thread.
class AutostartEntry {
public:
    static constexpr std::string_view fileName = "com.quillmere.Quillmere.desktop";
    // An entry is read only this far to find out whether it is switched off.
    static constexpr std::size_t readLimit = 64 * 1024;
    // The one argument the entry starts the program with, so the application knows the desktop
    // started it at login (and may then stay in the tray, without a window).
    static constexpr std::string_view launchArgument = "--autostart";

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset, empty or relative.
    static std::string standardFolder();

    // `folder` holds the entry; `program` is the absolute path of the binary to start.
    AutostartEntry(std::string folder, std::string program);

    // The Exec value that starts exactly `program` with `launchArgument` and nothing else.
    static Result<std::string> execLine(std::string_view program);
    // The whole entry for `program`.
    static Result<std::string> text(std::string_view program);

    // Creates the folder when missing and puts the entry in place.
    Result<void> enable() const;
    // Removes the entry; an absent one is success.
    Result<void> disable() const;
    // True when the entry is a file the desktop would start: present, a regular file, not Hidden.
    bool isEnabled() const;

    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_program;
    std::string m_path;
};

} // namespace qm
