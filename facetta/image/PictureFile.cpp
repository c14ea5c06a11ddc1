#include "facetta/image/PictureFile.h"

#include <opencv2/core.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

namespace facetta::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr const char* kFormats = "it is not a PNG, JPEG, WebP, BMP or TIFF picture";
constexpr const char* kDamaged = "its header is damaged";

bool startsWith(Bytes b, std::string_view magic, std::size_t at = 0)
{
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

std::uint32_t be16(Bytes b, std::size_t at)
{
    return std::uint32_t(b[at]) << 8 | b[at + 1];
}
std::uint32_t be32(Bytes b, std::size_t at)
{
    return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le16(Bytes b, std::size_t at)
{
    return std::uint32_t(b[at + 1]) << 8 | b[at];
}
std::uint32_t le24(Bytes b, std::size_t at)
{
    return std::uint32_t(b[at + 2]) << 16 | le16(b, at);
}
std::uint32_t le32(Bytes b, std::size_t at)
{
    return le16(b, at + 2) << 16 | le16(b, at);
}

std::optional<PictureHeader> fail(std::string* problem, const char* why)
{
    if (problem)
        *problem = why;
    return std::nullopt;
}

std::optional<PictureHeader> sized(const char* format, std::uint64_t w, std::uint64_t h, bool scalable,
                                   std::string* problem)
{
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return fail(problem, kDamaged);
    return PictureHeader{format, int(w), int(h), scalable};
}

std::optional<PictureHeader> png(Bytes b, std::string* problem)
{
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (b.size() < 24 || !startsWith(b, "IHDR", 12))
        return fail(problem, kDamaged);
    return sized("PNG", be32(b, 16), be32(b, 20), false, problem);
}

std::optional<PictureHeader> jpeg(Bytes b, std::string* problem)
{
    // Walk the segments up to the first scan: the frame header gives the size, and whether the
    // decoder can stream the picture (one sequential scan holding every component) or must keep
    // all of it at full size first (progressive, or components in separate scans).
    std::size_t at = 2;
    std::uint32_t width = 0, height = 0, components = 0;
    bool frame = false, sequential = false;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) {  // stray bytes between segments: the decoder skips them too
            ++at;
            continue;
        }
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const std::size_t length = be16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size())
            return fail(problem, kDamaged);
        const std::size_t body = at + 4;
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (frame || length < 8)
                return fail(problem, kDamaged);
            frame = true;
            height = be16(b, body + 1);
            width = be16(b, body + 3);
            components = b[body + 5];
            sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
        } else if (marker == 0xDA) {
            if (!frame || length < 3)
                return fail(problem, kDamaged);
            const bool allInOneScan = b[body] == components || components == 1;
            return sized("JPEG", width, height, sequential && allInOneScan, problem);
        }
        at += 2 + length;
    }
    return frame ? sized("JPEG", width, height, false, problem) : fail(problem, kDamaged);
}

std::optional<PictureHeader> webp(Bytes b, std::string* problem)
{
    if (startsWith(b, "VP8X", 12) && b.size() >= 30)
        return sized("WebP", std::uint64_t(le24(b, 24)) + 1, std::uint64_t(le24(b, 27)) + 1, false, problem);
    if (startsWith(b, "VP8L", 12) && b.size() >= 25 && b[20] == 0x2F) {
        const std::uint32_t bits = le32(b, 21);
        return sized("WebP", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, false, problem);
    }
    if (startsWith(b, "VP8 ", 12) && b.size() >= 30 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A)
        return sized("WebP", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF, false, problem);
    return fail(problem, kDamaged);
}

std::optional<PictureHeader> bmp(Bytes b, std::string* problem)
{
    if (b.size() < 26)
        return fail(problem, kDamaged);
    const std::uint32_t infoSize = le32(b, 14);
    if (infoSize == 12)
        return sized("BMP", le16(b, 18), le16(b, 20), false, problem);
    const auto w = std::int32_t(le32(b, 18)), h = std::int32_t(le32(b, 22));
    if (infoSize < 16 || w <= 0 || h == 0 || h == INT32_MIN)
        return fail(problem, kDamaged);
    return sized("BMP", std::uint64_t(w), std::uint64_t(h < 0 ? -std::int64_t(h) : h), false, problem);
}

std::optional<PictureHeader> tiff(Bytes b, std::string* problem)
{
    // The first directory's width and height entries (the reader decodes the first page).
    const bool little = b[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
    if (b.size() < 8)
        return fail(problem, kDamaged);
    const std::size_t dir = u32(4);
    if (dir < 8 || dir + 2 > b.size())
        return fail(problem, kDamaged);
    const std::size_t count = u16(dir);
    std::uint64_t width = 0, height = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = dir + 2 + 12 * i;
        if (entry + 12 > b.size())
            return fail(problem, kDamaged);
        const std::uint32_t tag = u16(entry), type = u16(entry + 2);
        if (tag != 256 && tag != 257)
            continue;
        if (type != 3 && type != 4)
            return fail(problem, kDamaged);
        const std::uint64_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        (tag == 256 ? width : height) = value;
    }
    return sized("TIFF", width, height, false, problem);
}

std::string sizeText(std::int64_t w, std::int64_t h)
{
    return std::to_string(w) + " × " + std::to_string(h);
}

// Premultiplies straight BGRA in place, rounded as Qt premultiplies, so pictures read here match
// the ones drawn through QImage.
void premultiply(cv::Mat& bgra)
{
    for (int y = 0; y < bgra.rows; ++y) {
        std::uint8_t* d = bgra.ptr<std::uint8_t>(y);
        for (int x = 0; x < bgra.cols; ++x, d += 4) {
            const std::uint32_t a = d[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t t = d[c] * a;
                d[c] = std::uint8_t((t + (t >> 8) + 0x80) >> 8);
            }
        }
    }
}

// The EXIF orientation (1 to 8) in a JPEG's APP1 segment body; 1 when there is none or it is damaged.
int exifOrientation(Bytes b)
{
    if (!startsWith(b, std::string_view("Exif\0\0", 6)) || b.size() < 14)
        return 1;
    const Bytes t = b.subspan(6);
    const bool little = t[0] == 'I';
    if (!(startsWith(t, "II") || startsWith(t, "MM")))
        return 1;
    auto u16 = [&](std::size_t at) { return little ? le16(t, at) : be16(t, at); };
    auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
    const std::size_t dir = u32(4);
    if (dir < 8 || dir + 2 > t.size())
        return 1;
    const std::size_t count = u16(dir);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = dir + 2 + 12 * i;
        if (entry + 12 > t.size())
            return 1;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const std::uint32_t o = u16(entry + 8);
            return o >= 1 && o <= 8 ? int(o) : 1;
        }
    }
    return 1;
}

// Turns the picture upright as its EXIF orientation says.
void turnUpright(cv::Mat& px, int orientation)
{
    if (orientation >= 5)
        cv::transpose(px, px);
    switch (orientation) {
    case 2:
    case 6: cv::flip(px, px, 1); break;
    case 3:
    case 7: cv::flip(px, px, -1); break;
    case 4:
    case 8: cv::flip(px, px, 0); break;
    default: break;
    }
}

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// A JPEG as opaque BGRA, shrunk 1, 2, 4 or 8 times while decoding (the decoder holds only a few rows
// of the stored picture) and turned upright; empty when its data is damaged.
cv::Mat decodeJpeg(Bytes bytes, int shrink)
{
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpegFailed;
    failure.mgr.output_message = jpegQuiet;
    cv::Mat px, cmyk;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = info.marker_list; m && orientation == 1; m = m->next)
        orientation = exifOrientation(Bytes(m->data, m->data_length));
    info.scale_num = 1;
    info.scale_denom = unsigned(shrink);
    const bool isCmyk = info.num_components == 4;
    info.out_color_space = isCmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    px.create(int(info.output_height), int(info.output_width), CV_8UC4);
    if (isCmyk)
        cmyk.create(1, int(info.output_width), CV_8UC4);
    while (info.output_scanline < info.output_height) {
        std::uint8_t* d = px.ptr<std::uint8_t>(int(info.output_scanline));
        JSAMPROW row = isCmyk ? cmyk.ptr<std::uint8_t>() : d;
        jpeg_read_scanlines(&info, &row, 1);
        if (isCmyk) {
            // Adobe's inverted CMYK, as photo editors store it.
            const std::uint8_t* s = cmyk.ptr<std::uint8_t>();
            for (int x = 0; x < px.cols; ++x, s += 4, d += 4) {
                const int k = s[3];
                d[0] = std::uint8_t(k - ((255 - s[2]) * k >> 8));
                d[1] = std::uint8_t(k - ((255 - s[1]) * k >> 8));
                d[2] = std::uint8_t(k - ((255 - s[0]) * k >> 8));
                d[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    turnUpright(px, orientation);
    return px;
}

// A WebP as premultiplied BGRA; empty when its data is damaged or it is animated.
cv::Mat decodeWebp(Bytes bytes)
{
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.has_animation ||
        features.width <= 0 || features.height <= 0)
        return {};
    cv::Mat px(features.height, features.width, CV_8UC4);
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), px.data, px.step * std::size_t(px.rows), int(px.step)))
        return {};
    if (features.has_alpha)
        premultiply(px);
    return px;
}

// PNG, BMP and TIFF through Qt's readers, as premultiplied BGRA; empty when the data is damaged.
cv::Mat decodeWithQt(Bytes bytes, const char* format, const PictureLimits& limits)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArray(format).toLower());
    reader.setAutoTransform(false);
    // Sixteen bits a channel at most, within the pixel limit already checked against the header.
    reader.setAllocationLimit(int(std::min<std::int64_t>((limits.maxPixels * 8 >> 20) + 1, INT_MAX)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // B G R A in memory on this machine. Qt shares out a large conversion over its global thread pool
    // and waits for it; a caller that pool's own tasks are waiting on (a picture made once for several
    // of them) would then never get it back. Bands under 2^17 pixels are converted on this thread.
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    const int rows = std::max(1, ((1 << 17) - 1) / std::max(1, image.width()));
    for (int y = 0; y < image.height(); y += rows) {
        const int n = std::min(rows, image.height() - y);
        const QImage band = image.copy(0, y, image.width(), n).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (band.isNull())
            return {};
        for (int r = 0; r < n; ++r)
            std::memcpy(out.ptr(y + r), band.constScanLine(r), std::size_t(image.width()) * 4);
    }
    return out;
}

}  // namespace

std::optional<PictureHeader> pictureHeader(Bytes b, std::string* problem)
{
    if (startsWith(b, "\x89PNG\r\n\x1a\n"))
        return png(b, problem);
    if (startsWith(b, "\xFF\xD8\xFF"))
        return jpeg(b, problem);
    if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8))
        return webp(b, problem);
    if (startsWith(b, "BM"))
        return bmp(b, problem);
    if (startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4)))
        return tiff(b, problem);
    return fail(problem, kFormats);
}

std::optional<Img> decodePicture(Bytes bytes, const std::string& name, std::string* problem,
                                 const PictureLimits& limits)
{
    auto refuse = [&](const std::string& why) -> std::optional<Img> {
        if (problem)
            *problem = "Can't read the picture " + name + ": " + why + ".";
        return std::nullopt;
    };
    if (bytes.size() > limits.maxFileBytes)
        return refuse("it is larger than " + std::to_string(limits.maxFileBytes >> 20) + " MB");
    std::string why;
    const auto header = pictureHeader(bytes, &why);
    if (!header)
        return refuse(why);

    // The smallest shrink that fits the limits; only a streamable JPEG may be shrunk at all, and only
    // when the stored picture is within the side limit (its every block is still decoded).
    int shrink = 0;
    for (int s : {1, 2, 4, 8}) {
        if (s > 1 && (!header->scalable || header->width > limits.maxSide || header->height > limits.maxSide))
            break;
        const std::int64_t w = (std::int64_t(header->width) + s - 1) / s,
                           h = (std::int64_t(header->height) + s - 1) / s;
        if (w * h <= limits.maxPixels && w <= limits.maxSide && h <= limits.maxSide) {
            shrink = s;
            break;
        }
    }
    if (shrink == 0)
        return refuse("it is too large (" + sizeText(header->width, header->height) + " pixels; at most " +
                      std::to_string(limits.maxPixels / 1'000'000) + " megapixels and " +
                      std::to_string(limits.maxSide) + " on a side can be read)");

    cv::Mat decoded;
    try {
        if (std::strcmp(header->format, "JPEG") == 0)
            decoded = decodeJpeg(bytes, shrink);
        else if (std::strcmp(header->format, "WebP") == 0)
            decoded = decodeWebp(bytes);
        else
            decoded = decodeWithQt(bytes, header->format, limits);
    } catch (const cv::Exception&) {
        decoded.release();
    }
    if (decoded.empty())
        return refuse("its " + std::string(header->format) + " data is damaged");
    // A decoder that disagrees with its header must still keep within the limits.
    if (std::int64_t(decoded.cols) * decoded.rows > limits.maxPixels || decoded.cols > limits.maxSide ||
        decoded.rows > limits.maxSide)
        return refuse("it is too large (" + sizeText(decoded.cols, decoded.rows) + " pixels)");
    Img img;
    img.px = std::move(decoded);
    img.extent = cv::Rect(0, 0, img.px.cols, img.px.rows);
    return img;
}

std::optional<std::vector<std::uint8_t>> readPictureFile(const std::filesystem::path& file, const std::string& name,
                                                         std::string* problem, const PictureLimits& limits)
{
    auto refuse = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        if (problem)
            *problem = "Can't read the picture " + name + ": " + why + ".";
        return std::nullopt;
    };
    // Non-blocking, so a FIFO under the name cannot hold us at open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(std::string("it cannot be opened (") + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("it is not a file");
    if (std::uint64_t(st.st_size) > limits.maxFileBytes)
        return refuse("it is larger than " + std::to_string(limits.maxFileBytes >> 20) + " MB");
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::string("it cannot be read (") + std::strerror(errno) + ")");
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    bytes.resize(have);
    return bytes;
}

std::optional<Img> readPicture(const std::filesystem::path& file, std::string* problem, const PictureLimits& limits)
{
    const std::string name = file.string();
    auto bytes = readPictureFile(file, name, problem, limits);
    if (!bytes)
        return std::nullopt;
    return decodePicture(*bytes, name, problem, limits);
}

}  // namespace facetta::image
