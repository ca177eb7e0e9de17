// The DOS programs ZELK writes to D: as bytes: each equals what nasm builds from its source.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const unsigned char flusher_image[] = {
#include "../dos/flusher.inc"
};

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DosImages, FlusherBytesAreWhatNasmBuildsFromItsSource) {
    if (std::string(DOS_IMAGES_FOLDER).empty()) GTEST_SKIP() << "nasm is not installed (Debian package nasm)";
    const std::vector<unsigned char> built = read_bytes(std::string(DOS_IMAGES_FOLDER) + "/FLUSHER.COM");
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built, std::vector<unsigned char>(std::begin(flusher_image), std::end(flusher_image)))
        << "dos/flusher.inc is not the image of dos/flusher.asm: rebuild it as dos/README.md says";
}

}  // namespace
