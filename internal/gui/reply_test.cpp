#include "internal/gui/reply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"
#include "internal/remote/client.h"

namespace tavoro::gui {
namespace {

struct Fields {
  std::string name;
  bool flag = false;
};

base::Status decodeInto(const std::string& body, Fields& fields) {
  base::HttpServerRequest request;
  request.body = body;
  return decodeJSONBody(request, [&fields](const base::json::Value& v) {
    return base::json::ObjectReader(v, "test").String("name", fields.name).Bool("flag", fields.flag).status();
  });
}

TEST(DecodeJSONBodyTest, BlankBodiesKeepTheTargetAndBadOnesFail) {
  const struct {
    std::string body;
    bool ok;
    std::string name;
  } cases[] = {
      {"", true, "kept"},
      {" \n\t ", true, "kept"},
      {"null", true, "kept"},
      {"{}", true, "kept"},
      {R"({"name":"x","unknown":[1,2]})", true, "x"},
      {"{", false, "kept"},
      {"[]", false, "kept"},
      {R"({"name":1})", false, "kept"},
      {R"({"name":"x"} trailing)", false, "kept"},
  };
  for (const auto& c : cases) {
    Fields fields;
    fields.name = "kept";
    EXPECT_EQ(decodeInto(c.body, fields).has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(fields.name, c.name) << c.body;
    }
  }
}

TEST(DecodeJSONBodyTest, ABodyOverTheCapIsCutAndFails) {
  std::string body = R"({"name":")" + std::string(kJSONBodyLimit, 'a') + R"("})";
  Fields fields;
  EXPECT_FALSE(decodeInto(body, fields).has_value());
  body = R"({"name":")" + std::string(kJSONBodyLimit - 12, 'a') + R"("})";
  EXPECT_TRUE(decodeInto(body, fields).has_value());
}

int statusOf(const base::Error& err, std::string* body = nullptr) {
  base::ResponseWriter w;
  writeRemoteError(w, err);
  if (body) *body = w.body();
  return w.status();
}

TEST(WriteRemoteErrorTest, MapsTheRemoteClientsErrors) {
  std::string body;
  {
    const auto english = i18n::WithLang("en");
    EXPECT_EQ(statusOf(base::Wrapf(remote::ErrServerURLNotConfigured(), "list sessions"), &body), 400);
    EXPECT_EQ(body,
              "{\"error\":\"Server URL is not configured. Please sign in or configure Server URL in Settings "
              "first.\"}\n");
  }
  {
    const auto chinese = i18n::WithLang("zh-CN");
    EXPECT_EQ(statusOf(remote::ErrServerURLNotConfigured(), &body), 400);
    EXPECT_EQ(body, "{\"error\":\"尚未配置服务端地址，请先在“账号与连接设置”中登录或配置 Server URL\"}\n");
  }
  const struct {
    int64_t remote_status;
    int status;
  } api_cases[] = {{404, 404}, {400, 400}, {599, 599}, {302, 502}, {600, 502}, {200, 502}};
  for (const auto& c : api_cases) {
    EXPECT_EQ(statusOf(base::Wrapf(remote::NewAPIError(c.remote_status, "gone away"), "get"), &body), c.status)
        << c.remote_status;
    EXPECT_EQ(body, "{\"error\":\"gone away\"}\n");
  }
  // Without the server's message a status outside 400-599 answers the client's own text.
  for (int64_t remote_status : {302, 200}) {
    EXPECT_EQ(statusOf(base::Wrapf(remote::NewAPIError(remote_status, ""), "get"), &body), 502);
    EXPECT_EQ(body, fmt::format("{{\"error\":\"remote API error ({})\"}}\n", remote_status));
  }
  EXPECT_EQ(statusOf(base::Error("dial tcp: connection refused"), &body), 502);
  EXPECT_EQ(body, "{\"error\":\"dial tcp: connection refused\"}\n");
}

}  // namespace
}  // namespace tavoro::gui
