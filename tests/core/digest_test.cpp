#include "core/digest.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace node::core {
namespace {

namespace fs = std::filesystem;

struct DigestCase {
    std::string input;
    std::string expected;
};

// Digest texts are the standard SHA-256 values, 64 lowercase hexadecimal characters.
TEST(DigestTest, KnownVectorsInLowercaseHex) {
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.expected) << c.input.substr(0, 20);
    }
}

// Feeding the content in pieces gives the same digest as hashing it whole, and finish starts over.
TEST(DigestTest, IncrementalHasherMatchesOneShotAndResets) {
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7);
    Sha256 hasher;
    for (std::size_t pos = 0; pos < content.size(); pos += 333)
        hasher.update(content.substr(pos, 333));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex(content));

    hasher.update(std::string_view("abc"));
    EXPECT_EQ(hasher.finish_hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hasher.finish_hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each byte becomes two digits, high nibble first.
TEST(DigestTest, FormatDigestWritesHighNibbleFirst) {
    Sha256Bytes bytes{};
    bytes[0] = 0x0F;
    bytes[1] = 0xA0;
    bytes[31] = 0xFF;
    const std::string text = format_digest(bytes);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 4), "0fa0");
    EXPECT_EQ(text.substr(60), "00ff");
}

class FileDigestTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    node::testing::TempFolder folder_{"digest-test-"};
    fs::path dir_ = folder_.path();
};

// A file read in several chunks has the digest and size of its whole content; an empty file has the
// digest of empty content.
TEST_F(FileDigestTest, SizeAndDigestComeFromTheBytesRead) {
    std::string content(file_digest_chunk * 2 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    auto big = file_sha256(write("big.bin", content));
    ASSERT_TRUE(big.ok()) << big.error().chain_text();
    EXPECT_EQ(big->size, content.size());
    EXPECT_EQ(big->sha256, sha256_hex(content));

    auto empty = file_sha256(write("empty.bin", ""));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A missing file or a folder fails with the operating system's text, naming the path beneath it.
TEST_F(FileDigestTest, UnreadablePathsFailWithTheSystemText) {
    auto missing = file_sha256(dir_ / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    EXPECT_NE(missing.error().chain_text().find("absent"), std::string::npos);

    auto folder = file_sha256(dir_);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Is a directory");
}

}  // namespace
}  // namespace node::core
