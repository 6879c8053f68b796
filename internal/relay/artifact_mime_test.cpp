/*
 * Pins down which source decides a file's type: the tests write small files and ask for their
 * type, feed byte strings straight to the sniffer, and check entries of the fixed lists from both
 * sides.
 */
#include "internal/relay/artifact_mime.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "tests/support/scratch_home.h"

namespace tavoro::relay {
namespace {

class ArtifactMimeTest : public tavoro::testing::ScratchHomeTest {
 protected:
  // A failed write is recorded but does not stop the test, and the path is returned either way.
  std::string write(const std::string& name, std::string_view data) {
    const std::string path = root_ + "/" + name;
    EXPECT_TRUE(base::WriteFileAtomic(path, data));
    return path;
  }
};

TEST_F(ArtifactMimeTest, ExtensionTableThenSniffing) {
  EXPECT_EQ(detectArtifactMimeType(write("notes.MD", "# x")), "text/markdown");
  EXPECT_EQ(detectArtifactMimeType(write(".env", "A=1")), "text/plain");
  // "Dockerfile" has no dot, so the ".dockerfile" entry does not apply and the text itself is
  // sniffed.
  EXPECT_EQ(detectArtifactMimeType(write("Dockerfile", "FROM debian\n")), "text/plain");
  // The explicit length of 10 keeps the two zero bytes, at which a plain literal would end.
  EXPECT_EQ(detectArtifactMimeType(write("blob", std::string("\x89PNG\r\n\x1A\n\0\0", 10))), "image/png");
  EXPECT_EQ(detectArtifactMimeType(write("page", "  <html><body>x")), "text/html");
  EXPECT_EQ(detectArtifactMimeType(write("raw", std::string("\x01\x02\x03", 3))), "application/octet-stream");
  EXPECT_EQ(detectArtifactMimeType(write("empty", "")), "application/octet-stream");
  EXPECT_EQ(detectArtifactMimeType(root_ + "/missing"), "application/octet-stream");
}

TEST(ContentSniffing, CommonSignatures) {
  EXPECT_EQ(sniffContentType("%PDF-1.7"), "application/pdf");
  EXPECT_EQ(sniffContentType("GIF89a...."), "image/gif");
  EXPECT_EQ(sniffContentType(std::string("PK\x03\x04rest", 8)), "application/zip");
  EXPECT_EQ(sniffContentType("<?xml version=\"1.0\"?>"), "text/xml");
  EXPECT_EQ(sniffContentType("<!-- comment -->"), "text/html");
  EXPECT_EQ(sniffContentType("<Abc>"), "text/plain");  // "<A" must end the tag
  // Bytes 4 to 7 hold a non-zero value here, which shows that the mask ignores them.
  EXPECT_EQ(sniffContentType(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
}

TEST(DeliverableTables, Membership) {
  EXPECT_TRUE(isDeliverableExtension(".md"));
  EXPECT_TRUE(isDeliverableExtension(".drawio"));
  EXPECT_FALSE(isDeliverableExtension(".go"));
  // An empty extension, as for a file without a dot, has to be refused and not found by accident
  // between two entries.
  EXPECT_FALSE(isDeliverableExtension(""));
  EXPECT_TRUE(isIgnoredWorkspaceDir("node_modules"));
  EXPECT_FALSE(isIgnoredWorkspaceDir("docs"));
  EXPECT_TRUE(isIgnoredLockFile("go.sum"));
}

}  // namespace
}  // namespace tavoro::relay
