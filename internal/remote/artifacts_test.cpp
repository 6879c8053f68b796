/*
 * Runs the client's artifact calls against a fake server and checks both sides: what was sent
 * (path, query, headers, raw body) and what the caller got back. Most tests upload first and reuse
 * the returned ID; where a special reply is needed, SetReply fixes it for one method and path.
 * Buffered and streamed transfers are both covered, as are argument errors that must not reach the
 * network.
 */
#include <gtest/gtest.h>

#include "internal/remote/client.h"
#include "internal/remote/client_testing.h"
#include "internal/remote/disposition.h"

namespace tavoro::remote {
namespace {

using testing::FakeReply;

TEST_F(RemoteTest, UploadSendsTheRawBodyWithOnlyTheGivenQuery) {
  // The explicit length of 11 keeps the zero byte and what follows it; without it the string would
  // end after "binary".
  const std::string body("binary\0data", 11);
  // The padded name must arrive trimmed, and the blank type must become application/octet-stream
  // in both the query and the Content-Type header.
  auto uploaded = client().UploadShareArtifactDetailed(
      ctx_, "shr_1", {.Body = body, .FileName = " report.pdf ", .MIMEType = "  ", .Size = 11});
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  ASSERT_TRUE(uploaded->Artifact.has_value());
  EXPECT_EQ(uploaded->Artifact->FileName, "report.pdf");
  EXPECT_EQ(uploaded->MCPPrompt, "fetch " + uploaded->Artifact->ID);
  EXPECT_EQ(server_.ArtifactBody(uploaded->Artifact->ID), body);

  auto request = onlyRequest();
  EXPECT_EQ(request.path, "/api/v1/shares/shr_1/artifacts");
  // Stage, note and round number were not given, so they must be absent, not sent empty.
  EXPECT_EQ(request.raw_query, "filename=report.pdf&mime_type=application%2Foctet-stream");
  EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Bearer key-123");

  // Sets every optional field. The expected query has stage last although the client adds it
  // before note, and its blanks are gone.
  ASSERT_TRUE(client().UploadShareLinkArtifact(ctx_, "lnk_1",
                                               {.Body = "x",
                                                .FileName = "a.txt",
                                                .MIMEType = "text/plain",
                                                .Stage = " review ",
                                                .Note = "n",
                                                .RoundNumber = 2}));
  EXPECT_EQ(server_.Requests().back().path, "/api/v1/shares/links/lnk_1/artifacts");
  EXPECT_EQ(server_.Requests().back().raw_query,
            "filename=a.txt&mime_type=text%2Fplain&note=n&round_number=2&stage=review");
}

TEST_F(RemoteTest, UploadRefusalsAndBareReplies) {
  EXPECT_EQ(client().UploadShareArtifact(ctx_, " ", {.Body = "x", .FileName = "f"}).error().message(),
            "share_id is required");
  EXPECT_EQ(client().UploadShareLinkArtifact(ctx_, "", {.Body = "x", .FileName = "f"}).error().message(),
            "link_id is required");
  EXPECT_EQ(client().UploadShareArtifact(ctx_, "s", {.FileName = "f"}).error().message(), "artifact body is required");
  EXPECT_EQ(client().UploadShareArtifact(ctx_, "s", {.Body = "", .FileName = "  "}).error().message(),
            "file_name is required");
  // None of the four refusals above may have caused a request.
  EXPECT_TRUE(server_.Requests().empty());

  // Answers with the artifact itself, without the outer object, to exercise the second decoding
  // attempt. The empty Body also shows that an empty file is accepted.
  server_.SetReply("POST", "/api/v1/shares/s/artifacts", FakeReply{200, R"({"id":"bare","file_name":"f"})", {}});
  auto bare = client().UploadShareArtifactDetailed(ctx_, "s", {.Body = "", .FileName = "f"});
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->Artifact->ID, "bare");
  EXPECT_EQ(bare->MCPPrompt, "");

  server_.SetReply("POST", "/api/v1/shares/s/artifacts",
                   FakeReply{413, R"({"error":"artifact exceeds 50MB limit"})", {}});
  // The error text inside the JSON reply becomes the message, with the status in front.
  auto too_big = client().UploadShareArtifact(ctx_, "s", {.Body = "", .FileName = "f"});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "remote API error (413): artifact exceeds 50MB limit");
}

TEST(ArtifactTimeoutTest, TransfersGetAtLeastFiveMinutes) {
  using std::chrono::seconds;
  EXPECT_EQ(artifactTransferTimeout(std::nullopt), seconds(300));
  EXPECT_EQ(artifactTransferTimeout(HTTPClientOptions{seconds(15)}), seconds(300));
  // Zero is below the minimum too, but it is passed through and not raised.
  EXPECT_EQ(artifactTransferTimeout(HTTPClientOptions{seconds(0)}), seconds(0));
  EXPECT_EQ(artifactTransferTimeout(HTTPClientOptions{seconds(900)}), seconds(900));
}

TEST_F(RemoteTest, DownloadHandsOverBodyHeadersAndASafeName) {
  auto uploaded =
      client().UploadShareArtifact(ctx_, "shr_1", {.Body = "hello", .FileName = "notes.txt", .MIMEType = "text/plain"});
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  auto stream = client().DownloadShareArtifact(ctx_, "shr_1", uploaded->ID, true);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->Body, "hello");
  EXPECT_EQ(stream->ContentType, "text/plain");
  EXPECT_EQ(stream->ContentLength, 5);
  EXPECT_EQ(stream->FileName, "notes.txt");
  auto request = server_.Requests().back();
  EXPECT_EQ(request.raw_query, "inline=1");
  // Downloads do not ask for JSON, unlike uploads.
  EXPECT_FALSE(request.HasHeader("Accept"));
  EXPECT_EQ(request.Header("Authorization"), "Bearer key-123");

  const std::string path = "/api/v1/shares/s/artifacts/a/download";
  // A server can put folders into the suggested name; only the last part, "config", may come
  // through.
  server_.SetReply("GET", path,
                   FakeReply{200, "x", {{"Content-Disposition", R"(attachment; filename="../../.ssh/config")"}}});
  auto climbing = client().DownloadShareArtifact(ctx_, "s", "a", false);
  ASSERT_TRUE(climbing);
  EXPECT_EQ(climbing->FileName, "config");
  EXPECT_EQ(server_.Requests().back().raw_query, "");

  // A disposition without a filename leaves the name empty. The download still succeeds, and the
  // caller has to notice that the name is unusable, which IsSafeFileName reports.
  server_.SetReply("GET", path, FakeReply{200, "x", {{"Content-Disposition", "attachment"}}});
  auto unnamed = client().DownloadShareArtifact(ctx_, "s", "a", false);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->FileName, "");
  EXPECT_EQ(unnamed->Body, "x");
  EXPECT_FALSE(IsSafeFileName(unnamed->FileName));

  EXPECT_EQ(client().DownloadShareArtifact(ctx_, "s", " ", false).error().message(),
            "share_id and artifact_id are required");
}

TEST_F(RemoteTest, StreamedUploadAndDownloadNeverHoldTheWholeFile) {
  const std::string data(3 << 20, 'r');
  // Shared, because the reader is copied into the upload: every copy advances the same counter,
  // and resetting it through this pointer reaches them all.
  auto offset = std::make_shared<size_t>(0);
  auto reader = [&data, offset](std::span<char> buffer) -> base::Result<size_t> {
    // Hands out what fits in the buffer. Once the offset reaches the end n is 0, which marks the
    // end of the data.
    const size_t n = std::min(buffer.size(), data.size() - *offset);
    std::copy_n(data.data() + *offset, n, buffer.data());
    *offset += n;
    return n;
  };
  // The first round declares the true size. The second gives 0, so the length counts as unknown:
  // no Content-Length is sent, yet the full body must arrive.
  for (int64_t size : {static_cast<int64_t>(data.size()), int64_t{0}}) {
    *offset = 0;
    auto uploaded = client().UploadShareArtifact(
        ctx_, "shr_1", {.FileName = "big.bin", .Size = size, .Reader = reader});
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    EXPECT_EQ(server_.ArtifactBody(uploaded->ID), data);
    const auto sent = server_.Requests().back();
    EXPECT_EQ(sent.HasHeader("Content-Length"), size > 0) << size;

    std::string received;
    std::string type;
    ArtifactSink sink{[&type](const ArtifactStream& meta) { type = meta.ContentType; },
                      [&received](std::string_view piece) {
                        received.append(piece);
                        return true;
                      }};
    auto stream = client().DownloadShareArtifact(ctx_, "shr_1", uploaded->ID, false, &sink);
    ASSERT_TRUE(stream) << stream.error().message();
    // The data went to the sink, so the returned stream has no body but still reports the length
    // from the headers.
    EXPECT_TRUE(stream->Body.empty());
    EXPECT_EQ(stream->ContentLength, static_cast<int64_t>(data.size()));
    EXPECT_EQ(received, data);
    // No type was given for the upload, so the default sent then comes back here, through Start.
    EXPECT_EQ(type, "application/octet-stream");
  }

  // A refused download never reaches the sink.
  bool started = false;
  ArtifactSink sink{[&started](const ArtifactStream&) { started = true; }, [](std::string_view) { return true; }};
  auto missing = client().DownloadShareArtifact(ctx_, "shr_1", "nope", false, &sink);
  ASSERT_FALSE(missing);
  // The streamed path must still turn a refusal into an API error with its status, not a general
  // transfer failure.
  EXPECT_EQ(apiError(missing.error())->StatusCode, 404);
  EXPECT_FALSE(started);
}

TEST_F(RemoteTest, DownloadErrorKeepsAtMostOneMebibyteOfThePage) {
  // Slightly over 2 MiB and not JSON, so the page itself becomes the message, cut to its first
  // 1,048,576 bytes.
  const std::string page = "<html>" + std::string(2 << 20, 'x') + "</html>";
  server_.SetReply("GET", "/api/v1/shares/s/artifacts/a/download",
                   FakeReply{404, page, {{"Content-Type", "text/html"}}});
  auto stream = client().DownloadShareArtifact(ctx_, "s", "a", false);
  ASSERT_FALSE(stream);
  ASSERT_NE(apiError(stream.error()), nullptr);
  EXPECT_EQ(apiError(stream.error())->StatusCode, 404);
  EXPECT_EQ(apiError(stream.error())->Message, page.substr(0, 1 << 20));
}

TEST_F(RemoteTest, DeleteArtifactsSucceedOnAnyTwoHundred) {
  auto uploaded = client().UploadShareArtifact(ctx_, "shr_1", {.Body = "x", .FileName = "f"});
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(client().DeleteShareArtifact(ctx_, "shr_1", uploaded->ID));
  // Deleting the same artifact twice is not treated as success: the second request gets a 404,
  // which the caller sees as an API error.
  auto again = client().DeleteShareArtifact(ctx_, "shr_1", uploaded->ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(apiError(again.error())->StatusCode, 404);
  // An empty artifact ID is refused even though the link is given, as the path would otherwise end
  // without one.
  EXPECT_EQ(client().DeleteShareLinkArtifact(ctx_, "l", "").error().message(), "link_id and artifact_id are required");
}

}  // namespace
}  // namespace tavoro::remote
