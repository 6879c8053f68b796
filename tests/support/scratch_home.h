// Test fixture shared by the packages' tests: a scratch data home and user home, and an environment without the
// variables that would point the code elsewhere (data home, settings, language, PATH).
#pragma once

#include <stdlib.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/i18n/i18n.h"
#include "tests/support/process_fixture.h"

namespace tavoro::testing {

class ScratchHomeTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {
      "CORVANE_HOME",        "CORVANE_LANG",          "LC_ALL",       "LC_CTYPE",      "LC_MESSAGES",
      "LANGUAGE",            "LANG",                  "PATH",         "CORVANE_SERVER_URL",
      "CORVANE_API_KEY",     "CORVANE_ORG",           "CORVANE_EMPLOYEE_ID", "CORVANE_EMPLOYEE_NAME",
      "CORVANE_EMPLOYEE_EMAIL", "CORVANE_DEPARTMENT", "TAVORO_INTERNAL", "HOME",
  };

  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    char pattern[] = "/tmp/gui_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/data";
    user_home_ = root_ + "/home";
    bin_ = root_ + "/bin";
    ASSERT_TRUE(base::MkdirAll(user_home_).has_value());
    ASSERT_TRUE(base::MkdirAll(bin_).has_value());
    setenv("HOME", user_home_.c_str(), 1);
    // Only the fakes a test writes here can be run; no `defaults` answers for the system language.
    setenv("PATH", bin_.c_str(), 1);
  }

  void TearDown() override {
    for (const char* name : kVariables) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    (void)base::RemoveAll(root_);
  }

  // A shell script named `name` in the PATH folder.
  void writeProgram(const std::string& name, const std::string& body) {
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/" + name, "#!/bin/sh\n" + body, base::WriteOptions{.mode = 0700}));
  }

  std::map<std::string, std::string> saved_;
  std::string root_;
  std::string home_;
  std::string user_home_;
  std::string bin_;
};

}  // namespace tavoro::testing
