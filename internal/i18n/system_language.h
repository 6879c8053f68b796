// The operating system's preferred language, asked through the macOS `defaults` program.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::i18n {

// Runs the query now, without the process-wide cache; empty when there is no supported answer. Only
// macOS is asked; elsewhere the environment's locale variables speak for the system.
std::string QueryOSLanguage();

// The macOS query: `defaults read -g AppleLanguages`, then AppleLocale.
std::string queryDarwinLanguage();

// The code of the first language in `defaults read -g AppleLanguages` output, or empty.
std::string FirstAppleLanguage(std::string_view output);

}  // namespace tavoro::i18n
