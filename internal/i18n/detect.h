// The operating system's preferred language, asked through the macOS `defaults` program.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::i18n {

// Runs the query now, without the process-wide cache; empty when there is no supported answer.
std::string QueryOSLanguage();

// The code of the first language in `defaults read -g AppleLanguages` output, or empty.
std::string FirstAppleLanguage(std::string_view output);

}  // namespace tavoro::i18n
