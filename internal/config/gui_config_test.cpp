/*
 * Writes gui.json into a scratch data home and loads it back through LoadGUIConfig, covering a
 * full decode, the fallback to the default home and the failures.
 */
#include "internal/config/gui_config.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "tests/support/scratch_home.h"

namespace tavoro::config {
namespace {

class GUIConfigTest : public tavoro::testing::ScratchHomeTest {};

TEST_F(GUIConfigTest, ReadsTheDiscoveryFile) {
  ASSERT_TRUE(base::MkdirAll(home_));
  // The unknown "extra" key has to be ignored, not rejected.
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/gui.json", R"({"pid":42,"port":8123,"url":"http://127.0.0.1:8123",
      "token":"t","version":"0.2.32","started_at":"2026-01-01T00:00:00Z","extra":true})"));
  auto cfg = LoadGUIConfig(home_ + "/./");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(*cfg, (GUIConfig{42, 8123, "http://127.0.0.1:8123", "t", "0.2.32", "2026-01-01T00:00:00Z"}));

  // A blank data home is the default one.
  setenv("CORVANE_HOME", home_.c_str(), 1);
  // On a failed load value_or gives PID 0, so the test reports a mismatch instead of reading an
  // absent value.
  EXPECT_EQ(LoadGUIConfig("  ").value_or(GUIConfig{}).PID, 42);
}

TEST_F(GUIConfigTest, MissingOrDamagedFileIsAnError) {
  auto missing = LoadGUIConfig(home_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  ASSERT_TRUE(base::MkdirAll(home_));
  // The last two texts are valid JSON: one has the wrong top-level type, the other a string for
  // the port.
  for (const char* text : {"", "{", "[]", R"({"port":"80"})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(base::WriteFileAtomic(home_ + "/gui.json", text));
    EXPECT_FALSE(LoadGUIConfig(home_));
  }
}

}  // namespace
}  // namespace tavoro::config
