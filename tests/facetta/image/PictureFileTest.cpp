// The one picture reader: hostile headers are refused with a sentence before any decoding, real
// pictures too large are scaled down while decoding (JPEG) or refused, and the rest reads as
// premultiplied BGRA.

#include "facetta/image/PictureFile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

using namespace facetta::image;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that literals and shifted values can be listed together without a cast at the
// call; what is stored is the low eight bits of each.
void put(Bytes& b, std::initializer_list<int> values)
{
    for (int v : values)
        b.push_back(std::uint8_t(v));
}
void be16(Bytes& b, std::uint32_t v)
{
    put(b, {int(v >> 8 & 0xFF), int(v & 0xFF)});
}
void be32(Bytes& b, std::uint32_t v)
{
    // The comma operator runs left to right, so the high half goes in first: 60000 is 0xEA60 and
    // comes out as 00 00 EA 60. le32 relies on the same order to put the low half first.
    be16(b, v >> 16), be16(b, v & 0xFFFF);
}
void le16(Bytes& b, std::uint32_t v)
{
    put(b, {int(v & 0xFF), int(v >> 8 & 0xFF)});
}
void le32(Bytes& b, std::uint32_t v)
{
    le16(b, v & 0xFFFF), le16(b, v >> 16);
}
void text(Bytes& b, std::string_view t)
{
    b.insert(b.end(), t.begin(), t.end());
}

// A PNG that is a header and little else, 69 bytes like the one that used to abort the tools.
Bytes png(std::uint32_t w, std::uint32_t h)
{
    Bytes b;
    // The signature is plain text to the compiler: the escape \x89 ends at the P because P is not
    // a hex digit.
    text(b, "\x89PNG\r\n\x1a\n");
    // A PNG chunk is length, type, data and checksum, and the length counts the data alone: 4 + 4
    // + 5 = 13. The five bytes after the sides say 8 bits a channel, RGBA, and the standard
    // compression, filter and no interlacing. The checksum is written as zero rather than
    // computed, and the rows for too large a picture still expect its sides to be named.
    be32(b, 13), text(b, "IHDR"), be32(b, w), be32(b, h), put(b, {8, 6, 0, 0, 0}), be32(b, 0);
    // Twelve bytes of compressed data cannot fill a picture of 4000 × 4000, so that row passes the
    // size check and has to fail in the decoder instead.
    be32(b, 12), text(b, "IDAT"), put(b, {0x78, 0x9C, 0x63, 0, 0, 0, 0, 1, 0, 1, 0, 0}), be32(b, 0);
    be32(b, 0), text(b, "IEND"), be32(b, 0xAE426082);
    return b;
}

// A JPEG frame header and scan header with no picture data after them.
Bytes jpeg(std::uint32_t w, std::uint32_t h, int frameMarker = 0xC0, int componentsInScan = 3)
{
    Bytes b;
    put(b, {0xFF, 0xD8});
    // A JPEG segment's length counts its own two bytes but not the marker, hence 2 + 300. The
    // filling is 0xFF, the byte markers begin with, so a reader has to jump by the length rather
    // than search for the next marker.
    put(b, {0xFF, 0xE1}), be16(b, 2 + 300), b.insert(b.end(), 300, 0xFF);  // a large segment to walk past
    // Height comes before width in a frame header. The length of 17 is 2 for itself, 1 for the
    // sample precision, 4 for the sides, 1 for the component count and 3 for each of the three
    // components.
    put(b, {0xFF, frameMarker}), be16(b, 17), put(b, {8}), be16(b, h), be16(b, w);
    put(b, {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    // The scan header's length grows with its components, 12 for three and 8 for one. A scan of
    // one component in a frame of three means the colours come in separate scans, which is what
    // the 30000 × 30000 row needs in order to be refused rather than shrunk.
    put(b, {0xFF, 0xDA}), be16(b, std::uint32_t(6 + 2 * componentsInScan)), put(b, {componentsInScan});
    for (int c = 0; c < componentsInScan; ++c)
        put(b, {c + 1, 0});
    put(b, {0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
    return b;
}

// Works on its own copy and keeps the first `size` bytes. A PNG cut to 20 has the 8-byte
// signature, the chunk's length and type, and the width, and ends just before the height.
Bytes cut(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

Bytes bmp(std::int32_t w, std::int32_t h)
{
    Bytes b;
    // The pixel data starts at 54, after the 14-byte file header and the 40-byte information
    // header.
    text(b, "BM"), le32(b, 54), le32(b, 0), le32(b, 54);
    // The sides are signed in a BMP, and the casts keep their two's complement bits. A negative
    // height means the rows run from the top, so -60000 must be reported as 60000, while a
    // negative width has no meaning.
    le32(b, 40), le32(b, std::uint32_t(w)), le32(b, std::uint32_t(h)), le16(b, 1), le16(b, 24);
    b.insert(b.end(), 24, 0);
    return b;
}

Bytes webp(std::uint32_t w, std::uint32_t h)
{
    Bytes b;
    text(b, "RIFF"), le32(b, 22), text(b, "WEBP"), text(b, "VP8X"), le32(b, 10), put(b, {0, 0, 0, 0});
    // The extended WebP header stores each side less one in 24 bits, low byte first: 16384 is
    // stored as 16383, the bytes FF 3F 00. A side of 0 would wrap round and read as 16777216, so
    // callers pass at least 1.
    put(b, {int((w - 1) & 0xFF), int((w - 1) >> 8 & 0xFF), int((w - 1) >> 16 & 0xFF)});
    put(b, {int((h - 1) & 0xFF), int((h - 1) >> 8 & 0xFF), int((h - 1) >> 16 & 0xFF)});
    return b;
}

Bytes tiff(std::uint32_t w, std::uint32_t h, bool bigEndian)
{
    Bytes b;
    // The byte order is chosen once here, so the layout below is written a single time for both
    // kinds of file.
    auto u16 = [&](std::uint32_t v) { bigEndian ? be16(b, v) : le16(b, v); };
    auto u32 = [&](std::uint32_t v) { bigEndian ? be32(b, v) : le32(b, v); };
    text(b, bigEndian ? "MM" : "II"), u16(42), u32(8);
    u16(2);
    // A directory entry is tag, type, count and value. Tag 256 is the width and 257 the height;
    // type 4 is a 32-bit number, which fills the value field in either byte order and so needs no
    // padding.
    u16(256), u16(4), u32(1), u32(w);
    u16(257), u16(4), u32(1), u32(h);
    u32(0);
    return b;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    // A piece of the expected sentence, looked for anywhere in it, so a row can stop before
    // wording it does not want to fix.
    const char* says;
};

class HostileHeader : public ::testing::TestWithParam<HeaderCase> {};

}  // namespace

TEST_P(HostileHeader, IsRefusedWithASentence)
{
    std::string problem;
    const auto picture = decodePicture(GetParam().bytes, "bad.pic", &problem);
    EXPECT_FALSE(picture);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // sentence begins with the name the caller gave.
    EXPECT_EQ(problem.rfind("Can't read the picture bad.pic: ", 0), 0u) << problem;
    EXPECT_NE(problem.find(GetParam().says), std::string::npos) << problem;
}

// Sides that the format itself forbids, such as 0 or 0xFFFFFFFF in a PNG, are expected to read as
// damage, and sides that are merely beyond the limits as too large. GoogleTest builds test names
// from the last argument, so row names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Headers, HostileHeader,
    ::testing::Values(
        HeaderCase{"Png60000", png(60000, 60000), "it is too large (60000 × 60000 pixels"},
        HeaderCase{"PngWide", png(100000, 1), "it is too large (100000 × 1 pixels"},
        HeaderCase{"PngHuge32Bit", png(0xFFFFFFFF, 0xFFFFFFFF), "its header is damaged"},
        HeaderCase{"PngZeroWide", png(0, 100), "its header is damaged"},
        HeaderCase{"PngCutShort", cut(png(100, 100), 20), "its header is damaged"},
        HeaderCase{"PngWithinLimitsButNoPixels", png(4000, 4000), "its PNG data is damaged"},
        // A streamable JPEG is shrunk while decoding only when its own sides are within the limit.
        HeaderCase{"Jpeg60000", jpeg(60000, 60000), "it is too large (60000 × 60000 pixels"},
        HeaderCase{"Jpeg16384ShrinksAndFindsNoData", jpeg(16384, 16384), "its JPEG data is damaged"},
        HeaderCase{"Jpeg65535Progressive", jpeg(65535, 65535, 0xC2), "it is too large (65535 × 65535 pixels"},
        HeaderCase{"Jpeg30000InSeparateScans", jpeg(30000, 30000, 0xC0, 1), "it is too large (30000 × 30000"},
        HeaderCase{"JpegWithoutHeight", jpeg(1000, 0), "its header is damaged"},
        HeaderCase{"JpegWithoutFrame", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, "its header is damaged"},
        HeaderCase{"JpegSegmentPastTheEnd", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 0x00}, "its header is damaged"},
        HeaderCase{"Bmp60000", bmp(60000, 60000), "it is too large (60000 × 60000"},
        HeaderCase{"BmpTopDown60000", bmp(60000, -60000), "it is too large (60000 × 60000"},
        HeaderCase{"BmpNegativeWidth", bmp(-5, 5), "its header is damaged"},
        HeaderCase{"Webp16384", webp(16384, 16384), "it is too large (16384 × 16384"},
        HeaderCase{"TiffLittleEndian60000", tiff(60000, 60000, false), "it is too large (60000 × 60000"},
        HeaderCase{"TiffBigEndian60000", tiff(60000, 60000, true), "it is too large (60000 × 60000"},
        HeaderCase{"TiffWithoutSize", tiff(0, 0, false), "its header is damaged"},
        HeaderCase{"Gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0, 0, 0},
                   "it is not a PNG, JPEG, WebP, BMP or TIFF picture"},
        HeaderCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o'}, "it is not a PNG, JPEG, WebP, BMP or TIFF picture"},
        HeaderCase{"Empty", Bytes{}, "it is not a PNG, JPEG, WebP, BMP or TIFF picture"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A real 800 × 600 picture with a half-transparent corner, encoded as asked.
Bytes encoded(const std::string& ext, std::vector<int> params = {})
{
    cv::Mat bgra(600, 800, CV_8UC4, cv::Scalar(40, 120, 200, 255));
    // White at alpha 128, not premultiplied, because that is how the encoders take it. Multiplying
    // by the alpha is left for the reader under test.
    bgra(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(255, 255, 255, 128));
    cv::Mat input = bgra;
    // JPEG holds no alpha, so the corner becomes plain white there. The conversion gives `input` a
    // buffer of its own; for the other formats it keeps sharing the four-channel picture.
    if (ext == ".jpg")
        cv::cvtColor(bgra, input, cv::COLOR_BGRA2BGR);
    std::vector<std::uint8_t> out;
    if (!cv::imencode(ext, input, out, params))
        out.clear();  // then the rows fail as "not a picture"
    return out;
}

struct RealCase {
    const char* name;
    Bytes bytes;
    // Written as {} in a row, this takes the default limits of PictureLimits.
    PictureLimits limits;
    int width;  // 0: refused
};

class RealPicture : public ::testing::TestWithParam<RealCase> {};

// Limits a quarter of the picture's side allow: as a 30000 × 30000 picture meets the real ones.
constexpr PictureLimits kTight{.maxPixels = 200 * 150, .maxSide = 4000, .maxFileBytes = 1 << 20};

}  // namespace

TEST_P(RealPicture, IsScaledDownWhileDecodingOrRefused)
{
    std::string problem;
    const auto picture = decodePicture(GetParam().bytes, "real", &problem, GetParam().limits);
    if (GetParam().width == 0) {
        EXPECT_FALSE(picture);
        // The sentence must give the picture's own sides, not those it would have after shrinking.
        EXPECT_NE(problem.find("it is too large (800 × 600 pixels"), std::string::npos) << problem;
        return;
    }
    ASSERT_TRUE(picture) << problem;
    EXPECT_EQ(picture->width(), GetParam().width);
    // The source is 4:3, so the height follows from the width: 200 gives 150. That is exactly
    // kTight's 30000 pixels, so a picture that just meets the limit is accepted.
    EXPECT_EQ(picture->height(), GetParam().width * 3 / 4);
    EXPECT_EQ(picture->px.type(), CV_8UC4);
    EXPECT_EQ(picture->extent, cv::Rect(0, 0, picture->width(), picture->height()));
}

// Under kTight, 800 × 600 has 480000 pixels and half the sides still leave 120000, so the baseline
// JPEG has to go down to a quarter. The progressive JPEG and the PNG are refused under the same
// limits. A WebP quality above 100 asks OpenCV for lossless coding.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RealPicture,
    ::testing::Values(RealCase{"Jpeg", encoded(".jpg"), {}, 800},
                      RealCase{"JpegShrunkByFour", encoded(".jpg"), kTight, 200},
                      RealCase{"ProgressiveJpeg", encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), {}, 800},
                      RealCase{"ProgressiveJpegTooLarge", encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), kTight,
                               0},
                      RealCase{"Png", encoded(".png"), {}, 800}, RealCase{"PngTooLarge", encoded(".png"), kTight, 0},
                      RealCase{"Webp", encoded(".webp", {cv::IMWRITE_WEBP_QUALITY, 101}), {}, 800},
                      RealCase{"Bmp", encoded(".bmp"), {}, 800}, RealCase{"Tiff", encoded(".tiff"), {}, 800}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A real baseline JPEG whose frame header is made to claim `w` × `h`: the decoder would fill in the
// missing data and hand back a picture of the claimed size (shrunk), whatever the file holds.
Bytes claimingJpeg(std::uint16_t w, std::uint16_t h)
{
    Bytes b = encoded(".jpg");
    // Starts after the two-byte start marker and steps from segment to segment: 2 for the marker
    // plus the length, which counts itself. The bound keeps the furthest byte written, at + 8,
    // inside the file, and an empty encoding skips the loop.
    for (std::size_t at = 2; at + 9 < b.size(); at += 2 + (std::size_t(b[at + 2]) << 8 | b[at + 3])) {
        if (b[at] == 0xFF && b[at + 1] == 0xC0) {
            // From the marker, bytes 2 and 3 are the length, 4 the precision, 5 and 6 the height,
            // 7 and 8 the width, high byte first. 16384 is written as 40 00.
            b[at + 5] = std::uint8_t(h >> 8), b[at + 6] = std::uint8_t(h);
            b[at + 7] = std::uint8_t(w >> 8), b[at + 8] = std::uint8_t(w);
            break;
        }
    }
    return b;
}

// The picture with an application segment of `size` bytes put in front of everything else, as a
// camera's EXIF block or an encoder's comment puts its frame header far from the start.
Bytes withSegmentFirst(Bytes picture, std::size_t size)
{
    Bytes segment;
    // The length field holds 16 bits and counts itself, so `size` can be at most 65533, the
    // largest the test below uses.
    put(segment, {0xFF, 0xE1}), be16(segment, std::uint32_t(size + 2));
    text(segment, "Exif");
    // Eight bytes are in place by now, four of them the text that `size` includes, so the segment
    // ends up as `size` plus the marker and the length field.
    segment.resize(segment.size() + size - 4, 0);
    // Goes in after the first two bytes, since the start marker must remain at the front for the
    // file to be a JPEG.
    picture.insert(picture.begin() + 2, segment.begin(), segment.end());
    return picture;
}

}  // namespace

TEST(PictureFile, ARealJpegClaimingAHugeSizeIsRefusedBeforeDecoding)
{
    // 16385 is one past the side limit, and 16384 below is the limit itself, so together they pin
    // the boundary.
    for (const std::uint16_t side : {60000, 16385}) {
        std::string problem;
        EXPECT_FALSE(decodePicture(claimingJpeg(side, side), "claims.jpg", &problem));
        EXPECT_NE(problem.find("it is too large (" + std::to_string(side) + " × " + std::to_string(side)),
                  std::string::npos)
            << problem;
    }
    // At the side limit it is still shrunk while decoding, within the pixel limit.
    std::string problem;
    const auto shrunk = decodePicture(claimingJpeg(16384, 16384), "claims.jpg", &problem);
    ASSERT_TRUE(shrunk) << problem;
    // A quarter of the claimed side, giving 4096 × 4096 = 16777216 pixels.
    EXPECT_EQ(shrunk->width(), 4096);
}

TEST(PictureFile, TheFrameHeaderIsFoundFarFromTheStart)
{
    // Where a common photo and an ffmpeg-made JPEG keep their size, and past a full-size segment.
    for (const std::size_t size : {200u, 3420u, 65533u}) {
        SCOPED_TRACE(size);
        const Bytes photo = withSegmentFirst(encoded(".jpg"), size);
        const auto header = pictureHeader(photo);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 800);
        EXPECT_EQ(header->height, 600);
        std::string problem;
        const auto picture = decodePicture(photo, "photo.jpg", &problem);
        ASSERT_TRUE(picture) << problem;
        EXPECT_EQ(picture->width(), 800);
    }
}

TEST(PictureFile, AlphaIsPremultipliedAsTheImageKitKeepsIt)
{
    std::string problem;
    const auto picture = decodePicture(encoded(".png"), "alpha.png", &problem);
    ASSERT_TRUE(picture) << problem;
    EXPECT_EQ(picture->px.at<cv::Vec4b>(10, 10), cv::Vec4b(128, 128, 128, 128));  // white at half
    // The arguments are row, then column, and the channels are blue, green, red, alpha. This point
    // lies outside the corner, where an alpha of 255 must leave the colour as it was.
    EXPECT_EQ(picture->px.at<cv::Vec4b>(300, 400), cv::Vec4b(40, 120, 200, 255));
}

TEST(PictureFile, FilesThatAreNotPicturesSaySo)
{
    // The process number keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("picture-file-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A blocking open of a FIFO for reading waits for a writer, and none comes here, so a reader
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    const Bytes big = png(60000, 60000);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before readPicture opens it.
    std::ofstream(dir / "big.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));

    struct Row {
        fs::path file;
        std::string says;
    };
    for (const Row& row : {Row{dir / "missing.png", "it cannot be opened (No such file or directory)."},
                           Row{dir / "fifo.png", "it is not a file."}, Row{dir, "it is not a file."},
                           Row{dir / "big.png", "it is too large (60000 × 60000 pixels"}}) {
        std::string problem;
        EXPECT_FALSE(readPicture(row.file, &problem));
        EXPECT_EQ(problem.rfind("Can't read the picture " + row.file.string() + ": ", 0), 0u) << problem;
        EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
    }
    // The checks in the loop are EXPECTs, so a failing row does not keep the directory from being
    // removed.
    fs::remove_all(dir);
}

namespace {

// A photo-like 203 × 151 picture (odd sides, so shrunk sizes round) with a soft half-transparent
// patch: smooth colour and fine detail both go through the decoders' colour and scaling paths.
cv::Mat photo(int channels)
{
    cv::Mat bgr(151, 203, CV_8UC3);
    // The noise comes from OpenCV's shared generator, which moves on with each call, so two calls
    // give different pictures. Comparisons must therefore use one encoded buffer for both sides,
    // as SamePixels does.
    cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(bgr, bgr, cv::Size(), 1.5);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            bgr.at<cv::Vec3b>(y, x) += cv::Vec3b(std::uint8_t(x / 2), std::uint8_t(y / 2), 0);
    if (channels == 1) {
        cv::Mat gray;
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        return gray;
    }
    if (channels == 3)
        return bgr;
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // The patch's alpha runs from 50 at its top left to 119 + 79 = 198, so it is nowhere fully
    // clear or opaque; outside it the conversion has set 255. The colours stay unmultiplied.
    for (int y = 20; y < 80; ++y)
        for (int x = 30; x < 120; ++x)
            bgra.at<cv::Vec4b>(y, x)[3] = std::uint8_t(x + y);
    return bgra;
}

cv::Mat sixteenBits(const cv::Mat& picture)
{
    cv::Mat wide;
    // 257 is 65535 / 255, so 255 becomes 65535 and 128 becomes 0x8080: the full range is used, and
    // dividing by 257 gives back the same bytes.
    picture.convertTo(wide, CV_16U, 257.0);
    return wide;
}

Bytes encode(const std::string& ext, const cv::Mat& picture, std::vector<int> params = {})
{
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(cv::imencode(ext, picture, out, params)) << ext;
    return out;
}

// A JPEG with an EXIF block saying how to turn it upright, as cameras write them.
Bytes withOrientation(Bytes jpeg, int orientation)
{
    Bytes exif;
    // The length is given because a string_view made from the bare literal would stop at the first
    // zero and lose the two bytes that end the EXIF mark.
    text(exif, std::string_view("Exif\0\0", 6));
    text(exif, "MM"), be16(exif, 42), be32(exif, 8);  // big-endian TIFF header, first directory at 8
    be16(exif, 1);                                    // one entry: orientation, a SHORT
    // A SHORT takes the first two bytes of the four-byte value field, so the orientation comes
    // first and two zero bytes pad it.
    be16(exif, 0x0112), be16(exif, 3), be32(exif, 1), be16(exif, std::uint32_t(orientation)), be16(exif, 0);
    be32(exif, 0);
    Bytes segment;
    // The block is 6 + 8 + 2 + 12 + 4 = 32 bytes, so the length written is 34.
    put(segment, {0xFF, 0xE1}), be16(segment, std::uint32_t(exif.size() + 2));
    segment.insert(segment.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// What OpenCV's own readers make of the bytes, premultiplied as pictures are kept.
cv::Mat openCvReads(const Bytes& bytes, int flags)
{
    cv::Mat decoded = cv::imdecode(bytes, flags), bgra;
    // Brought to 8 bits before anything else, so that the conversions and the multiplication below
    // deal with bytes alone.
    if (decoded.depth() == CV_16U)
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    if (decoded.channels() == 1)
        cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
    else if (decoded.channels() == 3)
        cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
    else
        bgra = decoded.clone();
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x) {
            cv::Vec4b& p = bgra.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t t = p[c] * std::uint32_t(p[3]);
                // Divides by 255 with rounding and without a division. White at alpha 128: t =
                // 32640, t >> 8 = 127, and 32640 + 127 + 128 = 32895, which shifts down to 128. At
                // alpha 255 a colour of 200 stays 200.
                p[c] = std::uint8_t((t + (t >> 8) + 0x80) >> 8);
            }
        }
    return bgra;
}

struct SameCase {
    const char* name;
    Bytes bytes;
    // Has to ask OpenCV for the same reduction that `limits` forces on the reader, or the sizes
    // will not match.
    int openCvFlags;
    PictureLimits limits = {};
    int largestDifference = 0;  // 16-bit channels are brought to 8 with rounding that may differ by one
};

class SamePixels : public ::testing::TestWithParam<SameCase> {};

// Limits that make the 203 × 151 picture shrink by two and by four while decoding.
constexpr PictureLimits kHalf{.maxPixels = 102 * 76, .maxSide = 4000, .maxFileBytes = 1 << 20};
// Shrunk JPEG sides round up: 203 × 151 becomes 102 × 76 at a half and 51 × 38 at a quarter. Both
// limits are exactly those pixel counts, so one pixel fewer would rule out the size each is meant
// to give.
constexpr PictureLimits kQuarter{.maxPixels = 51 * 38, .maxSide = 4000, .maxFileBytes = 1 << 20};

}  // namespace

// The pictures read are the pixels OpenCV's readers gave for the same files.
TEST_P(SamePixels, AsOpenCvReadsThem)
{
    const SameCase& c = GetParam();
    const cv::Mat expected = openCvReads(c.bytes, c.openCvFlags);
    ASSERT_FALSE(expected.empty());
    std::string problem;
    const auto picture = decodePicture(c.bytes, c.name, &problem, c.limits);
    ASSERT_TRUE(picture) << problem;
    // Fatal on a mismatch, because the norm below needs two pictures of equal size.
    ASSERT_EQ(picture->px.size(), expected.size());
    EXPECT_EQ(picture->extent, cv::Rect(0, 0, expected.cols, expected.rows));
    // The infinity norm is the largest difference in any channel of any pixel, so a limit of 0
    // asks for identical bytes.
    EXPECT_LE(cv::norm(picture->px, expected, cv::NORM_INF), c.largestDifference);
}

// JPEG rows use the colour flags because OpenCV turns a picture by its EXIF orientation under
// those, but not under IMREAD_UNCHANGED. Orientations 5, 6 and 8 swap the sides, so 203 × 151 is
// expected as 151 × 203. Png16 is the one row allowed a difference of one level.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SamePixels,
    ::testing::Values(
        SameCase{"Jpeg", encode(".jpg", photo(3), {cv::IMWRITE_JPEG_QUALITY, 90}), cv::IMREAD_COLOR},
        SameCase{"JpegGray", encode(".jpg", photo(1)), cv::IMREAD_COLOR},
        SameCase{"ProgressiveJpeg", encode(".jpg", photo(3), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), cv::IMREAD_COLOR},
        SameCase{"JpegShrunkByTwo", encode(".jpg", photo(3)), cv::IMREAD_REDUCED_COLOR_2, kHalf},
        SameCase{"JpegShrunkByFour", encode(".jpg", photo(3)), cv::IMREAD_REDUCED_COLOR_4, kQuarter},
        SameCase{"JpegMirrored", withOrientation(encode(".jpg", photo(3)), 2), cv::IMREAD_COLOR},
        SameCase{"JpegUpsideDown", withOrientation(encode(".jpg", photo(3)), 3), cv::IMREAD_COLOR},
        SameCase{"JpegTurnedRight", withOrientation(encode(".jpg", photo(3)), 6), cv::IMREAD_COLOR},
        SameCase{"JpegTurnedLeftShrunk", withOrientation(encode(".jpg", photo(3)), 8), cv::IMREAD_REDUCED_COLOR_2,
                 kHalf},
        SameCase{"JpegTransposed", withOrientation(encode(".jpg", photo(3)), 5), cv::IMREAD_COLOR},
        SameCase{"Png", encode(".png", photo(3)), cv::IMREAD_UNCHANGED},
        SameCase{"PngAlpha", encode(".png", photo(4)), cv::IMREAD_UNCHANGED},
        SameCase{"PngGray", encode(".png", photo(1)), cv::IMREAD_UNCHANGED},
        SameCase{"Png16", encode(".png", sixteenBits(photo(4))), cv::IMREAD_UNCHANGED, {}, 1},
        SameCase{"WebpLossy", encode(".webp", photo(3), {cv::IMWRITE_WEBP_QUALITY, 80}), cv::IMREAD_UNCHANGED},
        SameCase{"WebpLosslessAlpha", encode(".webp", photo(4), {cv::IMWRITE_WEBP_QUALITY, 101}),
                 cv::IMREAD_UNCHANGED},
        SameCase{"Bmp", encode(".bmp", photo(3)), cv::IMREAD_UNCHANGED},
        SameCase{"BmpGray", encode(".bmp", photo(1)), cv::IMREAD_UNCHANGED},
        SameCase{"Tiff", encode(".tiff", photo(3)), cv::IMREAD_UNCHANGED},
        SameCase{"TiffAlpha", encode(".tiff", photo(4)), cv::IMREAD_UNCHANGED}),
    [](const auto& info) { return std::string(info.param.name); });
