#pragma once
#include <functional>
#include <string>

// Shows a notice to the user and writes it to the engine log. Without an
// installed handler (tests, CI, no display) the text goes to standard error
// and never blocks; the platform layer installs a message-box handler when a
// display is interactive.
void Notify(const std::string& text, bool serious = false);

// The default handler: writes the text (serious ones after "Error: ") to
// standard error and returns at once.
void NotifyToStandardError(const std::string& text, bool serious);

// Replaces the notice handler; an empty function restores the default.
void SetNotifyHandler(std::function<void(const std::string&, bool)> handler);
