// Test fixture: a temporary folder standing in for the user home (HOME points at it), an empty PATH
// folder, and the interface language fixed to English unless a test chooses otherwise.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/i18n/i18n.h"

namespace tavoro::installer {

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    char pattern[] = "/tmp/installer_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    bin_ = root_ + "/bin";
    ASSERT_TRUE(base::MkdirAll(home_).has_value());
    ASSERT_TRUE(base::MkdirAll(bin_).has_value());
    setenv("HOME", home_.c_str(), 1);
    setenv("PATH", bin_.c_str(), 1);
    lang_.emplace(i18n::WithLang("en"));
  }

  void TearDown() override {
    lang_.reset();
    for (const char* name : kVariables) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    (void)base::RemoveAll(root_);
  }

  // A path below the fixture's home.
  std::string inHome(std::string_view rel) const { return base::Join({home_, rel}); }

  void writeFile(const std::string& path, std::string_view text, mode_t mode = 0644) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path), 0755).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(path, text, base::WriteOptions{.mode = mode}).has_value());
  }
  void makeDir(const std::string& path) { ASSERT_TRUE(base::MkdirAll(path, 0755).has_value()); }
  std::string readFile(const std::string& path) const { return base::ReadFile(path).value_or("<missing>"); }
  bool exists(const std::string& path) const { return base::Stat(path).has_value() || base::Lstat(path).has_value(); }
  mode_t modeOf(const std::string& path) const {
    auto info = base::Stat(path);
    return info ? info->mode : 0;
  }

  static constexpr const char* kVariables[] = {
      "HOME", "PATH", "CORVANE_LANG", "CORVANE_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "CURSOR_CONFIG_DIR",
      "ANTIGRAVITY_CONFIG_DIR", "GEMINI_CONFIG_DIR", "WORKBUDDY_CONFIG_DIR", "CODEBUDDY_CONFIG_DIR"};

  std::map<std::string, std::string> saved_;
  std::optional<i18n::LangRestore> lang_;
  std::string root_;
  std::string home_;
  std::string bin_;
};

}  // namespace tavoro::installer
